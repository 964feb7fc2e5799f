// The one network rule of the browser tests and benchmarks: only the test host's origin, the
// program's own original-media server once the page has named it (and data: and blob: URLs) may
// be reached; any other request fails at once and is written down.
const extraOrigins = new WeakMap();

export async function keepToOrigin(context, origin, refused) {
  const port = new URL(origin).port;
  extraOrigins.set(context, new Set());
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith(origin + '/') || url.startsWith('data:') || url.startsWith('blob:') ||
        url.startsWith('http://localhost:' + port + '/')) return route.continue();
    for (const prefix of extraOrigins.get(context) ?? []) if (url.startsWith(prefix)) return route.continue();
    refused.push(url);
    return route.abort();
  });
}

/** Lets the media server's base URL through (its loopback origin and its secret path only). */
export function allowMediaServer(context, baseUrl) {
  const u = new URL(baseUrl);
  if (u.hostname !== '127.0.0.1' && u.hostname !== 'localhost') throw new Error(`a media server off the loopback: ${baseUrl}`);
  extraOrigins.get(context)?.add(u.origin + u.pathname);
}

/** Lets a loopback test server through (a map tile server), no other origin. */
export function allowLoopbackServer(context, serverOrigin) {
  const u = new URL(serverOrigin);
  if (u.hostname !== '127.0.0.1') throw new Error(`a test server off the loopback: ${serverOrigin}`);
  extraOrigins.get(context)?.add(u.origin + '/');
}

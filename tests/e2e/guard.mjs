// The one network rule of the browser tests and benchmarks: only the test host's origin (and
// data: and blob: URLs) may be reached; any other request fails at once and is written down.
export async function keepToOrigin(context, origin, refused) {
  const port = new URL(origin).port;
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith(origin + '/') || url.startsWith('data:') || url.startsWith('blob:') ||
        url.startsWith('http://localhost:' + port + '/')) return route.continue();
    refused.push(url);
    return route.abort();
  });
}

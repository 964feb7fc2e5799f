// A Vite plugin: the built page starts fetching the main window's view (its code and styles)
// while it parses, instead of once the first script has run and the router asked for it. Views
// are loaded lazily, so without this their request waits for the whole entry script; other
// windows open other routes and do not fetch it. The loader of lazy views finds these links and
// asks for nothing again.
import { posix } from 'node:path'

/**
 * `view` is the source of the lazily loaded view (relative to the project) and `path` the page
 * path whose window opens it.
 */
export function preloadView({ view, path }) {
  return {
    name: 'vyx-preload-view',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html, ctx) {
        if (!ctx.bundle) return html
        const chunks = Object.values(ctx.bundle).filter((c) => c.type === 'chunk')
        const home = chunks.find((c) => c.facadeModuleId && c.facadeModuleId.endsWith(view))
        if (!home) throw new Error(`preloadView: no chunk for ${view}`)
        const entry = chunks.find((c) => c.isEntry)
        // The view and what it imports, but not the entry script that the page loads anyway.
        const scripts = [home.fileName, ...home.imports.filter((f) => f !== entry?.fileName)]
        const styles = [...(home.viteMetadata?.importedCss ?? [])]
        const url = (f) => JSON.stringify('/' + posix.normalize(f))
        const script = `(function () {
        if (location.pathname !== ${JSON.stringify(path)}) return
        var add = function (rel, href) {
          var l = document.createElement('link')
          l.rel = rel
          l.href = href
          // As the loader of lazy views asks, so that its request finds this one.
          l.crossOrigin = ''
          document.head.appendChild(l)
        }
        ${scripts.map((f) => `add('modulepreload', ${url(f)})`).join('\n        ')}
        ${styles.map((f) => `add('stylesheet', ${url(f)})`).join('\n        ')}
      })()`
        return [{ tag: 'script', children: script, injectTo: 'head-prepend' }]
      },
    },
  }
}

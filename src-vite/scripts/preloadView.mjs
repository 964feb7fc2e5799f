// A Vite plugin: the built page starts fetching its window's view (its code and styles) while it
// parses, instead of once the first script has run and the router asked for it. Views are loaded
// lazily, so without this their request waits for the whole entry script; each window fetches
// only the view of its own route. The loader of lazy views finds these links and
// asks for nothing again.
import { posix } from 'node:path'

/**
 * Each of `views` names the source of a lazily loaded view (relative to the project) and the page
 * path whose window opens it.
 */
export function preloadView(...views) {
  return {
    name: 'vyx-preload-view',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html, ctx) {
        if (!ctx.bundle) return html
        const chunks = Object.values(ctx.bundle).filter((c) => c.type === 'chunk')
        const byName = new Map(chunks.map((c) => [c.fileName, c]))
        const entry = chunks.find((c) => c.isEntry)
        const url = (f) => '/' + posix.normalize(f)
        const table = {}
        for (const { view, path } of views) {
          const home = chunks.find((c) => c.facadeModuleId && c.facadeModuleId.endsWith(view))
          if (!home) throw new Error(`preloadView: no chunk for ${view}`)
          // The view and everything it imports, but not the entry script that the page loads anyway.
          const scripts = new Set()
          const styles = new Set()
          const walk = (c) => {
            if (!c || c === entry || scripts.has(c.fileName)) return
            scripts.add(c.fileName)
            for (const css of c.viteMetadata?.importedCss ?? []) styles.add(css)
            for (const f of c.imports) walk(byName.get(f))
          }
          walk(home)
          table[path] = { scripts: [...scripts].map(url), styles: [...styles].map(url) }
        }
        const script = `(function () {
        var wanted = (${JSON.stringify(table)})[location.pathname]
        if (!wanted) return
        var add = function (rel, href) {
          var l = document.createElement('link')
          l.rel = rel
          l.href = href
          // As the loader of lazy views asks, so that its request finds this one.
          l.crossOrigin = ''
          document.head.appendChild(l)
        }
        wanted.scripts.forEach(function (f) { add('modulepreload', f) })
        wanted.styles.forEach(function (f) { add('stylesheet', f) })
      })()`
        return [{ tag: 'script', children: script, injectTo: 'head-prepend' }]
      },
    },
  }
}

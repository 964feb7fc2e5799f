import { availableParallelism } from 'node:os'
import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'
import tailwindcss from '@tailwindcss/vite'
import { writeCommandNames } from './scripts/commandTable.mjs'
import { preloadView } from './scripts/preloadView.mjs'

// The typed command list follows the back end's command table.
writeCommandNames()

// The built page is embedded into the executable and served from the app origin,
// so every asset is referenced by an absolute "/assets/..." path.
export default defineConfig({
  plugins: [
    vue(),
    tailwindcss(),
    preloadView(
      { view: '/src/views/Home.vue', path: '/' },
      { view: '/src/views/ImageViewer.vue', path: '/image-viewer' },
      { view: '/src/views/ImageEditor.vue', path: '/image-editor' },
      { view: '/src/views/Montage.vue', path: '/montage' },
      { view: '/src/views/Settings.vue', path: '/settings' },
    ),
  ],
  base: '/',
  server: { host: '127.0.0.1', port: 3580, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    chunkSizeWarningLimit: 1500,
  },
  test: {
    // Pure modules run in node; the tests that need a DOM or local storage ask for happy-dom.
    environment: 'node',
    include: ['test/**/*.test.ts'],
    setupFiles: ['test/setup.ts'],
    // One test file per core: Vitest's default keeps a core back for itself, which on a
    // two-core machine runs the files one at a time while its own process mostly waits.
    maxWorkers: availableParallelism(),
    restoreMocks: true,
    // A few component tests wait on real timers and page updates; on a loaded machine one now and
    // then misses its moment. A failing test runs once more, and a fault fails both times.
    retry: 1,
  },
})

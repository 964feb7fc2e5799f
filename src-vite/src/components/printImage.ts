// Prints one image (a data URL or an image URL of the program) on an A4 page without margins, the
// picture fitted to the sheet on white paper whatever the window's theme. The desktop program
// sets the paper itself (its webview does not read it from the page's style): it is told the
// orientation. Its print runs while window.print() waits, so the picture may go once that returns.
import { invoke, windowLabel } from '../host'

export async function printImage(dataUrl: string, orientation: 'portrait' | 'landscape' = 'portrait'): Promise<void> {
  const style = document.createElement('style')
  style.textContent =
    `@page { size: A4 ${orientation}; margin: 0; } ` +
    `@media print { html, body { background: #fff !important; margin: 0 !important; } ` +
    `body > *:not(#vyx-print) { display: none !important; } #vyx-print { display: flex !important; } }`
  const holder = document.createElement('div')
  holder.id = 'vyx-print'
  holder.style.cssText = 'display:none;position:fixed;inset:0;align-items:center;justify-content:center;background:#fff'
  const img = document.createElement('img')
  img.style.cssText = 'width:100%;height:100%;object-fit:contain'
  holder.appendChild(img)
  document.head.appendChild(style)
  document.body.appendChild(holder)
  try {
    const shown = document.querySelector<HTMLImageElement>('#vyx-print img')
    if (!shown) throw new Error('Print image element was not rendered')
    shown.src = dataUrl
    await shown.decode()
    await new Promise((r) => setTimeout(r, 100))
    await invoke('plugin:webview|print', { label: windowLabel(), landscape: orientation === 'landscape' }).catch(() => undefined)
    await new Promise<void>((resolve) => {
      const done = () => {
        window.removeEventListener('afterprint', done)
        resolve()
      }
      window.addEventListener('afterprint', done)
      window.print()
      // Browsers whose print() blocks until the dialog closes never send afterprint late.
      setTimeout(done, 0)
    })
  } finally {
    holder.remove()
    style.remove()
  }
}

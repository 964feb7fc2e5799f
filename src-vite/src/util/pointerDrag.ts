// A drag that follows the pointer over the whole window until the button is let go (or the
// pointer is taken away): `move` hears every move. Answers the function that ends it early.
export function followPointer(move: (e: PointerEvent) => void): () => void {
  const stop = () => {
    window.removeEventListener('pointermove', move)
    window.removeEventListener('pointerup', stop)
    window.removeEventListener('pointercancel', stop)
  }
  window.addEventListener('pointermove', move)
  window.addEventListener('pointerup', stop)
  window.addEventListener('pointercancel', stop)
  return stop
}

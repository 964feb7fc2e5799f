/**
 * Writes of the browsing state that the configuration file keeps (the library state, the focused
 * item's index) reach the back end at most this often, however fast the interface changes them.
 */
export const STATE_WRITE_INTERVAL_MS = 500

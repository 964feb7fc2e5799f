// After every test: the canned answers the mock host gave fit the back end's declared answers.
import { afterEach } from 'vitest'
import { mockAnswerFaults } from './mock-host'

afterEach(() => {
  const found = mockAnswerFaults.splice(0)
  if (found.length) throw new Error(`mock answers that do not fit the declared answer:\n${found.join('\n')}`)
})

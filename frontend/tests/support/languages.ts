// The page loads a language's table before it draws in it; the unit tests draw in both, so both
// are there before any test runs.
import { loadLanguage } from '../../src/i18n'

await loadLanguage('en')
await loadLanguage('vi')

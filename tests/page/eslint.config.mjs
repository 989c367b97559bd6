// ESLint for the page (page/) and its browser tests (tests/page/), run from the top of the tree
// by scripts/lint.sh --js. The recommended rules, with the browsers' and node's globals where each
// runs: the tests hand functions to the browser (page.evaluate), so they see both.
import js from '@eslint/js';
import globals from 'globals';

export default [
  { ignores: ['**/node_modules/**'] },
  js.configs.recommended,
  {
    files: ['page/bridge.js'],
    languageOptions: { sourceType: 'script', globals: globals.browser },
  },
  {
    files: ['page/js/**/*.js'],
    languageOptions: { sourceType: 'module', globals: globals.browser },
  },
  {
    files: ['tests/page/**/*.mjs'],
    languageOptions: { sourceType: 'module', globals: { ...globals.node, ...globals.browser } },
  },
];

// ESLint for the project's JavaScript: the web content (web/), the test kit (testing/js/), the
// example app (examples/) and the browser tests (browser-tests/). The recommended rules, and a few
// more that catch real faults rather than matters of taste; Prettier owns the layout, except the
// length of the strings and comments it cannot break.
import js from '@eslint/js';
import globals from 'globals';

export default [
  {
    ignores: ['build/**', '**/test-results/**', 'browser-tests/artifacts/**'],
  },
  js.configs.recommended,
  {
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      eqeqeq: ['error', 'always'],
      'no-unused-vars': [
        'error',
        // A rest pattern leaves out the keys it names: `const { token: _t, ...rest } = message`.
        { argsIgnorePattern: '^_', caughtErrors: 'none', ignoreRestSiblings: true },
      ],
      // Only a use that runs before its declaration (the temporal dead zone), not a reference
      // from a function that runs later.
      'no-use-before-define': ['error', { functions: false, classes: false, variables: false }],
      'no-useless-assignment': 'error',
      'no-promise-executor-return': 'error',
      'no-throw-literal': 'error',
      'no-self-compare': 'error',
      'no-template-curly-in-string': 'error',
      'no-unmodified-loop-condition': 'error',
      'no-unreachable-loop': 'error',
      'no-constructor-return': 'error',
      'array-callback-return': 'error',
      'no-return-assign': 'error',
      'no-implicit-coercion': ['error', { allow: ['!!'] }],
      'prefer-const': 'error',
      'no-var': 'error',
      // A long regular expression or URL may stand on its own line past the limit.
      'max-len': ['error', { code: 100, ignoreUrls: true, ignoreRegExpLiterals: true }],
    },
  },
  {
    // The web content and the example app run in the browser.
    files: ['web/**/*.js', 'examples/*/*.js'],
    languageOptions: { globals: globals.browser },
  },
  {
    // The kit and the tests run in Node.js; the tests' page functions run in the browser.
    files: ['testing/js/**/*.js', 'browser-tests/**/*.js', 'examples/*/tests/**/*.js', '*.js'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
];

// The page's lint: the recommended rules of ESLint and typescript-eslint, and the rules of
// hooks, every finding an error (scripts/lib/web-gates.sh allows no warning). The layer rule of
// the imports is scripts/lib/import-layers.py, and the layout is Prettier's.
import js from '@eslint/js';
import tseslint from 'typescript-eslint';
import reactHooks from 'eslint-plugin-react-hooks';

export default tseslint.config(
  // Written by the build from the runtime protocol schemas.
  { ignores: ['dist/**', 'dist-e2e/**', 'src/lib/runtime/protocol/generated/**'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ['src/**/*.{ts,tsx}'],
    plugins: { 'react-hooks': reactHooks },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      // A leading underscore marks a parameter a signature needs and the body does not.
      '@typescript-eslint/no-unused-vars': [
        'error',
        { argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrors: 'none' },
      ],
    },
  },
);

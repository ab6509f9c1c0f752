import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// Assets load from the application's own scheme, so every URL is relative.
export default defineConfig({
  base: './',
  plugins: [react()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: false,
  },
  test: {
    environment: 'jsdom',
    globals: true,
    include: ['src/**/*.test.{ts,tsx}'],
  },
});

import { availableParallelism } from 'node:os';
import { defineConfig } from 'vite';
import { buildConfig, plainHttpOrigins } from './src/config.js';
import { localFonts } from './build/local-fonts.js';

// Beside the page, for tools/pack_assets (never served): the image origins the
// host's policy adds for this build's configuration.
export const PAGE_POLICY_FILE = 'page-policy.json';

function pagePolicy() {
  let origins = [];
  return {
    name: 'velmora-page-policy',
    configResolved(resolved) {
      origins = plainHttpOrigins(buildConfig(resolved.env));
    },
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: PAGE_POLICY_FILE, source: `${JSON.stringify({ 'img-src': origins })}\n` });
    },
  };
}

// The served policy carries module hashes, which disable inline scripts and
// inline handlers: refuse any build whose HTML holds either.
function noInlineScript() {
  return {
    name: 'velmora-no-inline-script',
    enforce: 'post',
    generateBundle(_options, bundle) {
      for (const file of Object.values(bundle)) {
        if (file.type !== 'asset' || !file.fileName.endsWith('.html')) continue;
        const html = String(file.source);
        const inline = html.match(/<script\b(?![^>]*\bsrc=)[^>]*>/i);
        if (inline) this.error(`${file.fileName}: inline script ${inline[0]}`);
        const handler = html.match(/<[^>]*\son[a-z]+\s*=/i);
        if (handler) this.error(`${file.fileName}: inline event handler in ${handler[0].slice(0, 80)}`);
        if (/javascript:/i.test(html)) this.error(`${file.fileName}: javascript: URL`);
      }
    },
  };
}

export default defineConfig({
  base: './',
  plugins: [noInlineScript(), pagePolicy(), localFonts()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Every script must be a module file: the served policy carries module
    // hashes, which disable inline scripts.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
  },
  server: { port: 1420, strictPort: true },
  test: {
    environment: 'jsdom',
    include: ['tests/unit/**/*.test.js'],
    setupFiles: ['tests/unit/limits.js'],
    // Half the cores: on a machine shared with builds, a worker per core
    // left files waiting past the runner's start limit.
    maxWorkers: Math.max(1, Math.floor(availableParallelism() / 2)),
  },
});

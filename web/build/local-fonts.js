// Inter from the machine's fonts-inter package, packed into the page at build
// time: the stylesheet asks for the font stylesheet by the usual web-font path
// (/css2?family=…), and this plugin puts that stylesheet and the font files
// beside index.html, so nothing is fetched from outside at start-up.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

export const INTER_DIR = '/usr/share/fonts/opentype/inter';
// CSS weight → the package's file name.
export const INTER_FACES = [
  [300, 'Inter-Light.otf'], [400, 'Inter-Regular.otf'], [500, 'Inter-Medium.otf'],
  [600, 'Inter-SemiBold.otf'], [700, 'Inter-Bold.otf'], [800, 'Inter-ExtraBold.otf'],
  [900, 'Inter-Black.otf'],
];

// The font stylesheet, served at /css2; its font URLs are relative to it.
export function interStylesheet() {
  return INTER_FACES.map(([weight, file]) => `@font-face {
  font-family: "Inter";
  font-style: normal;
  font-weight: ${weight};
  font-display: swap;
  src: url("fonts/${file}") format("opentype");
}
`).join('');
}

function fontFile(file) {
  const full = join(INTER_DIR, file);
  if (!existsSync(full)) {
    throw new Error(`${full} is missing: install the Debian package fonts-inter (scripts/install-deps.sh)`);
  }
  return readFileSync(full);
}

export function localFonts() {
  return {
    name: 'velmora-local-fonts',
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: 'css2', source: interStylesheet() });
      for (const [, file] of INTER_FACES) {
        this.emitFile({ type: 'asset', fileName: `fonts/${file}`, source: fontFile(file) });
      }
    },
    // The live-editing server answers the same two paths.
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const path = (req.url || '').split('?')[0];
        if (path === '/css2') {
          res.setHeader('Content-Type', 'text/css');
          res.end(interStylesheet());
          return;
        }
        const face = INTER_FACES.find(([, f]) => path === `/fonts/${f}`);
        if (!face) return next();
        res.setHeader('Content-Type', 'font/otf');
        res.end(fontFile(face[1]));
      });
    },
  };
}

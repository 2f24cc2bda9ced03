// Page entry: areas initialise at module load (before the document is ready),
// then the shell's start-up sequence runs once the document is parsed.
import '../styles/main.css';
import { publishGlobals, publishPlaceholders } from './ui/globals.js';
import { toast } from './ui/toast.js';
import { openLogs, switchPage } from './ui/pages.js';
import { onPageReady } from './ui/startup.js';
import { installGlobalCalls } from './ui/actions.js';

publishGlobals('shell', { switchPage, openLogs, toast });
// The tray evaluates these two; the connection area publishes the real ones.
publishPlaceholders(['toggleVPN', 'disconnectVPN']);
installGlobalCalls();

// --- area initialisation (one line per area) ---
import './connection/index.js';
import './api/join.js';
import './admin/index.js';
import './support/index.js';
import './plans/index.js';
import './payments/index.js';
import './account/index.js';
import './ai/index.js';
import './update/index.js';
import './download/index.js';

// --- end of area initialisation ---

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', onPageReady, { once: true });
} else {
  onPageReady();
}

// Page entry. Importing a module has no effect of its own: each area starts
// here by a call, in this order, as the script module loads (before the
// document is ready), and wires its own controls from the shell's wire hook;
// the shell's start-up sequence then runs once the document is parsed.
import '../styles/main.css';
import { onPageReady, startShell } from './ui/startup.js';
import { startConnection } from './connection/index.js';
import { startBackend } from './api/join.js';
import { initServers } from './servers/index.js';
import { startAuth } from './auth/index.js';
import { startSettings } from './settings/index.js';
import { startAdmin } from './admin/index.js';
import { startSupport } from './support/index.js';
import { startPlans } from './plans/index.js';
import { startPayments } from './payments/index.js';
import { startAccount } from './account/index.js';
import { startAi } from './ai/index.js';
import { startUpdate } from './update/index.js';
import { startDownload } from './download/index.js';

startShell();
startConnection();
startBackend();
initServers();
startAuth();
startSettings();
startAdmin();
startSupport();
startPlans();
startPayments();
startAccount();
startAi();
startUpdate();
startDownload();

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', onPageReady, { once: true });
} else {
  onPageReady();
}

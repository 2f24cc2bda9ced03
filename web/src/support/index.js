// The support page joins the shell: its page loader, the re-render on a
// change of language, the globals, the shared keyboard and input listeners
// of both sides, and the unread badge's check every minute.
import { publishGlobals } from '../ui/globals.js';
import { getState } from '../state/index.js';
import { ORDER, POINT, addHook, registerPageLoader } from '../ui/hooks.js';
import { onAccountEnd } from '../state/boundary.js';
import {
  SUPPORT_TIMERS, isSupportPageCurrent, loadSupportPage, onClientSupportTyping, refreshSupportBadge,
  resetClientSupport, sendClientSupport, setConsoleLoader, toggleMsgText, wireClientControls,
} from './client.js';
import {
  claimAdminActiveConversation, closeAdminActiveConversation, loadAdminConversations, matchOcrPayment,
  onAdminSupportTyping, selectAdminSupportUser, sendAdminSupportReply, setAdminSupportFilter, setAdminSupportInputMode,
  resetSupportConsole, toggleAdminTransferDropdown, transferAdminActiveConversation, wireConsole,
} from './console.js';

// One listener of each kind for both sides; Shift+Enter keeps its new line.
export function installSupportListeners() {
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.shiftKey) return;
    const id = e.target?.id;
    if (id === 'client-support-input') {
      e.preventDefault();
      sendClientSupport();
    } else if (id === 'admin-support-input') {
      e.preventDefault();
      sendAdminSupportReply();
    }
  });
  document.addEventListener('input', (e) => {
    const id = e.target?.id;
    if (id === 'client-support-input') onClientSupportTyping();
    else if (id === 'admin-support-input') onAdminSupportTyping();
  });
  wireClientControls();
  wireConsole();
}

export function startSupport() {
  setConsoleLoader(loadAdminConversations);
  publishGlobals('support', {
    sendClientSupport, toggleMsgText, refreshSupportBadge,
    setAdminSupportFilter, selectAdminSupportUser, claimAdminActiveConversation, toggleAdminTransferDropdown,
    transferAdminActiveConversation, closeAdminActiveConversation, setAdminSupportInputMode, sendAdminSupportReply,
    matchOcrPayment,
  });
  registerPageLoader('support', () => loadSupportPage());
  addHook(POINT.language, () => {
    if (isSupportPageCurrent()) loadSupportPage();
  }, ORDER.support);
  addHook(POINT.wire, installSupportListeners);
  onAccountEnd('support', resetClientSupport);
  onAccountEnd('support console', resetSupportConsole);
  startBadgeCheck();
}

// The unread badge's check runs every minute from the area's start on.
const badgeCheck = {
  timer: null,
};
export function startBadgeCheck() {
  clearInterval(badgeCheck.timer);
  // Signed out, there is no count to ask for (nor a token to ask with).
  badgeCheck.timer = setInterval(() => { if (getState().token) refreshSupportBadge(); }, SUPPORT_TIMERS.badge);
}

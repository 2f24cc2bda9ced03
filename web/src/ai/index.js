// Joins the assistant to the shell: its globals, its chat controls, the list
// load after sign-in and its redraw on a change of language.
import { publishGlobals } from '../ui/globals.js';
import { on } from '../ui/dom.js';
import { POINT, addHook, ORDER } from '../ui/hooks.js';
import { onAccountEnd } from '../state/boundary.js';
import { loadConversations, newConversation, resetAssistant, sendMessage, switchConversation } from './chat.js';

// The input box grows with its text up to this height (px).
const INPUT_MAX_HEIGHT = 120;

function wireControls() {
  document.querySelector('.btn-new-chat')?.addEventListener('click', () => newConversation());
  on('btn-send', 'click', () => sendMessage());
  on('chat-input', 'keydown', (e) => {
    if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault();
      sendMessage();
    }
  });
  on('chat-input', 'input', (e) => {
    const box = e.target;
    box.style.height = 'auto';
    box.style.height = `${Math.min(box.scrollHeight, INPUT_MAX_HEIGHT)}px`;
  });
}

export function startAi() {
  publishGlobals('ai', { newConversation, switchConversation, sendMessage });
  addHook(POINT.wire, wireControls);
  addHook(POINT.showAppLoad, () => loadConversations(), ORDER.conversationList);
  addHook(POINT.language, () => loadConversations(), ORDER.conversations);
  onAccountEnd('ai', resetAssistant);
}

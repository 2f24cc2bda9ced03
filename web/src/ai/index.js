// Joins the assistant to the shell: its globals, the list load after sign-in
// and its redraw on a change of language.
import { publishGlobals } from '../ui/globals.js';
import { POINT, addHook, ORDER } from '../ui/hooks.js';
import { onAccountEnd } from '../state/boundary.js';
import { loadConversations, newConversation, resetAssistant, sendMessage, switchConversation } from './chat.js';

export function startAi() {
  publishGlobals('ai', { newConversation, switchConversation, sendMessage });
  addHook(POINT.showAppLoad, () => loadConversations(), ORDER.conversationList);
  addHook(POINT.language, () => loadConversations(), ORDER.conversations);
  onAccountEnd('ai', resetAssistant);
}

// Joins the assistant to the shell: its globals, the list load after sign-in
// and its redraw on a change of language.
import { publishGlobals } from '../ui/globals.js';
import { addHook, ORDER } from '../ui/hooks.js';
import { loadConversations, newConversation, sendMessage, switchConversation } from './chat.js';

publishGlobals('ai', { newConversation, switchConversation, sendMessage });
addHook('showApp:load', () => loadConversations(), ORDER.conversationList);
addHook('language', () => loadConversations(), ORDER.conversations);

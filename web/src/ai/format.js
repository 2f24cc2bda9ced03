// Pure parts of the assistant: the light chat formatting and the built-in
// answers shown when the backend gives no reply.
import { escapeHtml } from '../ui/format.js';

// Bold and inline code never reach across a line break; the shortest pair wins.
const BOLD = /\*\*([^\r\n]+?)\*\*/g;
const CODE = /`([^\r\n]+?)`/g;
const BREAK = /\r\n|\r|\n/g;

// Escape first, so only our own tags are markup.
export function formatChatText(text) {
  return escapeHtml(text)
    .replace(BOLD, (_m, inner) => `<strong>${inner}</strong>`)
    .replace(CODE, (_m, inner) => `<code>${inner}</code>`)
    .replace(BREAK, '<br>');
}

export const cannedAnswers = Object.freeze([
  'Great question! 🚀 For the most reliable connection I recommend **VLESS + REALITY**.\n\n'
    + 'It avoids deep packet inspection because its traffic looks like ordinary HTTPS.\n\n'
    + '**My recommendations:**\n'
    + '1. Use the server nearest to you\n'
    + '2. Enable the **Kill Switch** to protect against leaks\n'
    + '3. Rotate servers from time to time to spread your traffic',
  'Here are some tips to get more speed:\n\n'
    + '• **Choose the closest server**: lower latency means more speed\n'
    + '• **Use the WireGuard protocol**: 3-4x faster than traditional protocols\n'
    + '• **Avoid peak hours**: 8-11 PM is the busiest time\n'
    + '• **Enable split tunnelling**: only the apps that need it go through the tunnel',
  'Your current **Pro** plan includes **200,000 tokens** per month.\n\n'
    + '**Approximate usage per conversation:**\n'
    + '• GPT-4o: ~2,000 tokens\n'
    + '• DeepSeek: ~1,500 tokens\n'
    + '• Claude: ~1,800 tokens\n\n'
    + 'Need more? Upgrade to **Ultra** for 500,000 tokens per month.',
]);

// Each answer equally likely; `random` is a value in [0, 1).
export function pickCannedAnswer(random = Math.random) {
  const i = Math.min(cannedAnswers.length - 1, Math.max(0, Math.floor(random() * cannedAnswers.length)));
  return cannedAnswers[i];
}

// The reply text of a chat answer, or null when the answer carries none.
export function replyText(answer) {
  const message = answer && answer.code === 0 ? answer.data?.message : undefined;
  return typeof message === 'string' && message !== '' ? message : null;
}

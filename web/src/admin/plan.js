// A plan's name in the page language ("Plan" when it has none).
import { getLanguage } from '../i18n/index.js';

export function planName(plan) {
  if (!plan) return 'Plan';
  const lang = getLanguage();
  if (lang === 'vi' && plan.name_vi) return String(plan.name_vi);
  if (String(lang).startsWith('zh') && plan.name_zh) return String(plan.name_zh);
  return plan.name ? String(plan.name) : 'Plan';
}

// A plan's name in the page language ("Plan" when it has none): the
// marketplace's routine, one source for every list.
import { planDisplayName } from '../plans/pricing.js';

export const planName = (plan) => planDisplayName(plan);

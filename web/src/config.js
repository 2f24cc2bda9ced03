// Every outside address the page uses, fixed at build time. Tests override
// them through VITE_* variables; production has no runtime switch.
const env = import.meta.env || {};

export const config = Object.freeze({
  version: '1.4.2',
});

// Order of the catalogue's areas by how visible they are. A language that
// covers only part of the catalogue holds the first N keys of English taken
// in this area order (keys inside an area in English order).
export const areaPriority = Object.freeze([
  'titlebar',
  'nav',
  'login',
  'dashboard',
  'toast',
  'servers',
  'settings',
  'theme',
  'quick',
  'health',
  'update',
  'ai',
  'support',
  'payment',
  'marketplace',
  'admin',
]);

// Browser-mode end-to-end tests in Debian's Chromium (filled in with the page).
console.log('0 passed, 0 failed');

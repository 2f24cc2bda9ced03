// The root-password prompt on sudo-modal. Its handlers live exactly as long
// as the prompt is open; the page keeps no copy of the password.

const SUBMIT_TEXT = 'Authenticate & Connect';
const VALIDATING_TEXT = 'Validating...';
const EMPTY_TEXT = '❌ Please enter your password.';
const WRONG_TEXT = '❌ Wrong password. Please try again.';

// The prompt on screen, or null.
const promptState = {
  open: null,
};

function el(id) {
  return document.getElementById(id);
}

function setButton(enabled, text) {
  const btn = el('sudo-submit-btn');
  if (btn) btn.disabled = !enabled;
  const label = el('sudo-submit-text');
  if (label) label.textContent = text;
}

function showError(text) {
  const line = el('sudo-error');
  if (!line) return;
  line.textContent = text;
  line.style.display = 'block';
}

function hideError() {
  const line = el('sudo-error');
  if (line) line.style.display = 'none';
}

function focusLater() {
  setTimeout(() => el('sudo-password-input')?.focus(), 100);
}

// Closes the prompt (if open) without any outcome of its own.
export function closeRootPasswordPrompt() {
  if (!promptState.open) return;
  promptState.open.detach();
  promptState.open = null;
  const modal = el('sudo-modal');
  if (modal) modal.style.display = 'none';
  const input = el('sudo-password-input');
  if (input) input.value = '';
}

export function isRootPasswordPromptOpen() {
  return promptState.open !== null;
}

// onSubmit(password, handle) runs with the trimmed, non-empty password;
// handle.close() and handle.showWrongPassword() act on this opening only.
export function openRootPasswordPrompt({ showError: withError, onSubmit, onCancel }) {
  closeRootPasswordPrompt();
  const modal = el('sudo-modal');
  const input = el('sudo-password-input');
  const btn = el('sudo-submit-btn');
  const closeBtn = el('sudo-modal-close');

  if (input) input.value = '';
  if (withError) showError(WRONG_TEXT);
  else {
    const line = el('sudo-error');
    if (line) line.textContent = WRONG_TEXT;
    hideError();
  }
  setButton(true, SUBMIT_TEXT);
  if (modal) modal.style.display = 'flex';
  focusLater();

  const state = { busy: false };
  const handle = {
    close() {
      if (promptState.open === state.entry) closeRootPasswordPrompt();
    },
    showWrongPassword() {
      if (promptState.open !== state.entry) return;
      state.busy = false;
      if (input) input.value = '';
      showError(WRONG_TEXT);
      setButton(true, SUBMIT_TEXT);
      input?.focus();
    },
  };

  const submit = () => {
    if (state.busy || promptState.open !== state.entry) return;
    const password = (input?.value ?? '').trim();
    if (!password) {
      showError(EMPTY_TEXT);
      return;
    }
    state.busy = true;
    setButton(false, VALIDATING_TEXT);
    hideError();
    onSubmit(password, handle);
  };
  const cancel = () => {
    if (promptState.open !== state.entry) return;
    closeRootPasswordPrompt();
    onCancel();
  };
  const onKey = (ev) => {
    if (ev.key === 'Enter') {
      ev.preventDefault();
      submit();
    } else if (ev.key === 'Escape') {
      ev.preventDefault();
      cancel();
    }
  };

  btn?.addEventListener('click', submit);
  closeBtn?.addEventListener('click', cancel);
  input?.addEventListener('keydown', onKey);
  state.entry = {
    detach() {
      btn?.removeEventListener('click', submit);
      closeBtn?.removeEventListener('click', cancel);
      input?.removeEventListener('keydown', onKey);
    },
  };
  promptState.open = state.entry;
  return handle;
}

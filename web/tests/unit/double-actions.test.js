// One action per click: each control that sends a changing request, clicked
// (or Enter pressed) twice while its request is on its way, sends it once;
// and a submission that answers late acts only on the modal that sent it.
// The backend client is a table of answers that stay open until released.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadMarkup, preloadMarkup } from './markup.js';

const backend = vi.hoisted(() => ({ calls: [], answers: new Map(), held: [] }));
vi.mock('../../src/api/client.js', async (orig) => ({
  ...(await orig()),
  apiRequest: vi.fn((method, path, body) => {
    backend.calls.push({ method, path, body });
    const key = `${method} ${path.split('?')[0]}`;
    const a = backend.answers.get(key);
    const value = typeof a === 'function' ? a() : (a ?? { code: 0, message: 'success', data: null });
    if (!backend.hold) return Promise.resolve(value);
    return new Promise((resolve) => backend.held.push(Object.assign(() => resolve(value), { key })));
  }),
  getApiBase: () => 'https://api.test/api/v1',
  getAuthToken: () => 'tok-1',
}));
vi.mock('../../src/native/index.js', async (orig) => ({
  ...(await orig()),
  checkPublicIp: vi.fn(),
  openUrl: vi.fn(),
  isDesktop: () => false,
  flushDns: vi.fn(() => {
    backend.calls.push({ method: 'NATIVE', path: 'flush_dns' });
    return new Promise((resolve) => backend.held.push(() => resolve('DNS cache flushed')));
  }),
}));

const { getState, resetStateForTests, setState } = await import('../../src/state/index.js');
const { resetLanguageForTests } = await import('../../src/i18n/index.js');
const { startShell, wireControls } = await import('../../src/ui/startup.js');
const { startAdmin } = await import('../../src/admin/index.js');
const { startSupport } = await import('../../src/support/index.js');
const { startAccount } = await import('../../src/account/index.js');
const { startPayments } = await import('../../src/payments/index.js');
const { startConnection } = await import('../../src/connection/index.js');
const { startSettings } = await import('../../src/settings/index.js');
const lists = await import('../../src/admin/lists.js');
const adminPayments = await import('../../src/admin/payments.js');
const consoleSide = await import('../../src/support/console.js');
const client = await import('../../src/support/client.js');
const profile = await import('../../src/account/profile.js');
const modal = await import('../../src/payments/modal.js');
const polling = await import('../../src/payments/polling.js');
const { handleLogout } = await import('../../src/auth/index.js');

for (const start of [startShell, startConnection, startSettings, startAdmin, startSupport, startPayments, startAccount]) start();

const $ = (id) => document.getElementById(id);
const ok = (data) => ({ code: 0, message: 'success', data });
const flush = async () => { for (let i = 0; i < 20; i++) await Promise.resolve(); await new Promise((r) => setTimeout(r, 0)); };
const sent = (key) => backend.calls.filter((c) => `${c.method} ${c.path.split('?')[0]}` === key);
const releaseAll = async () => {
  while (backend.held.length) {
    backend.held.shift()();
    await flush();
  }
};
const getStateUser = () => getState().user;
const enter = (id) => $(id).dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
const receipt = () => new File([new Uint8Array([137, 80, 78, 71])], 'r.png', { type: 'image/png' });
function chooseFile(inputId) {
  const input = $(inputId);
  Object.defineProperty(input, 'files', { value: [receipt()], configurable: true });
}

// The receipt upload is a direct fetch; it too waits until released.
let uploads;
// The page parts each case works on; a case loads only its own (the whole
// page, cloned and wired per case, made each case cost a fifth of a second).
const SUPPORT = ['page-support', 'toast-container'];
const REVIEW = ['page-admin', 'toast-container'];
const USERS = ['page-admin-users', 'toast-container'];
const SETTINGS = ['page-settings', 'toast-container'];
const SIGN_OUT = ['login-screen', 'class="sidebar-nav"'];
const MODAL = ['mp-payment-modal', 'toast-container'];
// The parts parsed before the first test, not inside its time.
beforeAll(() => preloadMarkup(...new Set([...SUPPORT, ...REVIEW, ...USERS, ...SETTINGS, ...SIGN_OUT, ...MODAL])));

// The parts of one case, with the shell's wiring and the areas' own on them.
function open(...parts) {
  loadMarkup(...new Set(parts));
  wireControls();
}

beforeEach(() => {
  document.body.replaceChildren();
  backend.calls.length = 0;
  backend.answers.clear();
  backend.held.length = 0;
  backend.hold = true;
  uploads = 0;
  globalThis.fetch = vi.fn(() => {
    uploads += 1;
    return new Promise((resolve) => backend.held.push(() => resolve({ json: async () => ok({ url: '/uploads/r.png' }) })));
  });
  resetStateForTests();
  resetLanguageForTests();
  lists.clearLists();
  client.resetClientSupport();
  consoleSide.resetConsoleForTests();
  polling.stopPaymentStatusPolling();
  setState({ token: 'tok-1', user: { id: 1, nickname: 'Root', email: 'root@test', is_admin: true } });
  window.confirm = vi.fn(() => true);
  window.prompt = vi.fn(() => 'duplicate');
  for (const k of ['log', 'warn', 'error']) vi.spyOn(console, k).mockImplementation(() => {});
});
afterEach(() => {
  client.resetClientSupport();
  consoleSide.resetConsoleForTests();
  polling.stopPaymentStatusPolling();
  vi.restoreAllMocks();
});

function pendingRow() {
  backend.answers.set('GET /admin/payments/pending', ok({ payments: [{ id: 'p1', amount_cents: 500, currency: 'USD', user: { nickname: 'Ann' } }] }));
}

// The review list drawn from one pending payment, with later requests held.
async function reviewLoaded() {
  pendingRow();
  backend.hold = false;
  await adminPayments.loadPendingPayments();
  backend.hold = true;
}

// Each row: how the view is set up, the control that is used twice, and the
// one request that must go out once.
const ROWS = [
  {
    name: 'support message with an image: send clicked twice while uploading',
    parts: SUPPORT,
    setup: async () => {
      setState({ user: { id: 2, nickname: 'Ann', is_admin: false } });
      $('client-support-input').value = 'my receipt';
      chooseFile('support-file-input');
    },
    twice: () => { $('btn-support-send').click(); $('btn-support-send').click(); },
    request: 'POST /support/messages',
    release: true,
    extra: () => expect(uploads).toBe(1),
  },
  {
    name: 'support message with an image: Enter pressed twice while uploading',
    parts: SUPPORT,
    setup: async () => {
      setState({ user: { id: 2, nickname: 'Ann', is_admin: false } });
      $('client-support-input').value = 'my receipt';
      chooseFile('support-file-input');
    },
    twice: () => { enter('client-support-input'); $('client-support-input').value = 'my receipt'; enter('client-support-input'); },
    request: 'POST /support/messages',
    release: true,
    extra: () => expect(uploads).toBe(1),
  },
  {
    name: 'payment review: Approve clicked twice',
    parts: REVIEW,
    setup: reviewLoaded,
    twice: () => {
      const b = document.querySelector('[data-action="admin:approve"]');
      b.click();
      b.click();
    },
    request: 'POST /admin/payments/p1/approve',
  },
  {
    name: 'payment review: Reject clicked twice',
    parts: REVIEW,
    setup: reviewLoaded,
    twice: () => {
      const b = document.querySelector('[data-action="admin:reject"]');
      b.click();
      b.click();
    },
    request: 'POST /admin/payments/p1/reject',
  },
  {
    name: 'payment review: Approve then Reject on the same payment',
    parts: REVIEW,
    setup: reviewLoaded,
    twice: () => {
      document.querySelector('[data-action="admin:approve"]').click();
      document.querySelector('[data-action="admin:reject"]').click();
    },
    request: 'POST /admin/payments/p1/approve',
    extra: () => expect(sent('POST /admin/payments/p1/reject')).toHaveLength(0),
  },
  {
    name: 'admin edit overlay: Save clicked twice',
    parts: USERS,
    setup: async () => {
      lists.adminEditUser('7', 'Ann', 'ann@test', '', 'en', 'VN');
      $('admin-edit-nickname').value = 'Anna';
    },
    twice: () => { $('admin-edit-save').click(); $('admin-edit-save').click(); },
    request: 'PUT /admin/users/7',
  },
  {
    name: 'admin list: Toggle Status clicked twice',
    parts: USERS,
    setup: async () => {
      backend.answers.set('GET /admin/users', ok({ users: [{ id: 7, nickname: 'Ann', email: 'ann@test', is_active: true }], total: 1 }));
      backend.hold = false;
      await lists.loadAdminUsers();
      backend.hold = true;
    },
    twice: () => {
      const b = document.querySelector('[data-action="admin:toggleStatus"]');
      b.click();
      b.click();
    },
    request: 'PUT /admin/users/7/status',
  },
  {
    name: 'support console: "Verify & Match Payment" clicked twice',
    parts: [...SUPPORT, ...REVIEW],
    setup: async () => {
      backend.answers.set('GET /admin/support/conversations', ok({ conversations: [{ user_id: 5, user_nickname: 'Ann' }] }));
      backend.answers.set('GET /admin/support/messages/5', ok({ messages: [
        { direction: 'user_to_admin', content: 'paid', ocr_result: '{"reference_code":"TX-9","amount":"5.00"}' },
      ] }));
      backend.answers.set('GET /admin/payments/pending', ok({ payments: [
        { id: 'p9', user_id: 5, amount: 500, currency: 'VND', reference_code: 'TX-9' },
      ] }));
      backend.hold = false;
      await consoleSide.loadAdminConversations();
      await consoleSide.selectAdminSupportUser('5', 'Ann');
      backend.hold = true;
    },
    twice: () => {
      const b = document.querySelector('.ocr-action-btn');
      b.click();
      b.click();
    },
    // The match reads the pending list first, then approves.
    request: 'GET /admin/payments/pending',
    release: true,
    extra: () => expect(sent('POST /admin/payments/p9/approve')).toHaveLength(1),
  },
  {
    name: 'support console: reply sent twice (button, then Enter)',
    parts: SUPPORT,
    setup: async () => {
      backend.hold = false;
      await consoleSide.selectAdminSupportUser('5', 'Ann');
      backend.hold = true;
      $('admin-support-input').value = 'on it';
    },
    twice: () => { $('btn-admin-support-send').click(); $('admin-support-input').value = 'on it'; enter('admin-support-input'); },
    request: 'POST /admin/support/messages/5',
  },
  {
    name: 'admin users: "Add user" clicked twice',
    parts: USERS,
    setup: async () => {
      lists.wireListControls();
      const answers = ['Newbie', 'new@test', 'secret123'];
      window.prompt = vi.fn(() => answers.shift() ?? null);
    },
    twice: () => { $('btn-admin-add-user').click(); $('btn-admin-add-user').click(); },
    request: 'POST /admin/users',
    extra: () => expect(window.prompt).toHaveBeenCalledTimes(3),
  },
  {
    name: 'repair tools: Flush DNS clicked twice',
    parts: SETTINGS,
    setup: async () => {},
    twice: () => { $('btn-settings-flush').click(); $('btn-settings-flush').click(); },
    request: 'NATIVE flush_dns',
  },
  {
    name: 'profile editor: Save clicked twice',
    parts: SETTINGS,
    setup: async () => {
      profile.toggleEditProfile();
      $('edit-nickname').value = 'Rooty';
    },
    twice: () => { profile.saveProfile(); profile.saveProfile(); },
    request: 'PUT /users/me',
  },
];

describe('two clicks, one request', () => {
  it.each(ROWS)('$name', async (row) => {
    open(...row.parts);
    await row.setup();
    backend.calls.length = 0;
    row.twice();
    await flush();
    if (row.release) await releaseAll();
    expect(sent(row.request)).toHaveLength(1);
    row.extra?.();
    // Once the answer is in, the control works again.
    await releaseAll();
  });

  it('after the answer, the next click sends again', async () => {
    open(...REVIEW);
    pendingRow();
    backend.hold = false;
    await adminPayments.loadPendingPayments();
    const approve = () => document.querySelector('[data-action="admin:approve"]');
    backend.hold = true;
    approve().click();
    await flush();
    expect(approve().disabled).toBe(true);
    await releaseAll();
    expect(approve().disabled).toBe(false);
    approve().click();
    await flush();
    await releaseAll();
    expect(sent('POST /admin/payments/p1/approve')).toHaveLength(2);
  });
});

// Approve and Reject of one payment share one guard: while one decision is
// on its way the other is not sent, also from a row drawn anew meanwhile
// (the dashboard reloads the panel with a changed record) whose buttons are
// usable again.
describe('one decision per payment at a time', () => {
  const DECISIONS = {
    approve: { action: 'admin:approve', call: (id) => adminPayments.adminApprovePayment(id), request: 'POST /admin/payments/p1/approve' },
    reject: { action: 'admin:reject', call: (id) => adminPayments.adminRejectPayment(id), request: 'POST /admin/payments/p1/reject' },
  };
  const button = (d) => document.querySelector(`[data-action="${d.action}"]`);

  it.each([
    ['Approve on its way, then Reject', 'approve', 'reject'],
    ['Reject on its way, then Approve', 'reject', 'approve'],
  ])('%s: the second is not sent until the first is answered', async (_n, firstName, secondName) => {
    const [first, second] = [DECISIONS[firstName], DECISIONS[secondName]];
    open(...REVIEW);
    await reviewLoaded();
    button(first).click();
    await flush();
    expect(sent(first.request)).toHaveLength(1);
    // The panel drawn again while the decision is on its way, the row anew
    // (its record changed meanwhile).
    backend.answers.set('GET /admin/payments/pending', ok({ payments: [{ id: 'p1', amount_cents: 500, currency: 'USD', user: { nickname: 'Ann' }, metadata: { note: 'paid twice?' } }] }));
    backend.hold = false;
    await adminPayments.loadPendingPayments();
    backend.hold = true;
    expect(button(second).disabled).toBe(false);
    button(second).click();
    second.call('p1');
    await flush();
    expect(sent(second.request)).toHaveLength(0);
    await releaseAll();
    // Answered: the other decision goes now.
    button(second).click();
    await flush();
    expect(sent(second.request)).toHaveLength(1);
    await releaseAll();
  });

  it('the same record drawn again keeps its row, whose buttons stay inert while its decision is on its way', async () => {
    open(...REVIEW);
    await reviewLoaded();
    const row = document.querySelector('#admin-pending-payments .admin-item');
    button(DECISIONS.approve).click();
    await flush();
    backend.hold = false;
    await adminPayments.loadPendingPayments();
    backend.hold = true;
    expect(document.querySelector('#admin-pending-payments .admin-item')).toBe(row);
    expect([button(DECISIONS.approve).disabled, button(DECISIONS.reject).disabled]).toEqual([true, true]);
    await releaseAll();
    expect([button(DECISIONS.approve).disabled, button(DECISIONS.reject).disabled]).toEqual([false, false]);
  });
});

// A request of one account still on its way at sign-out holds nothing of the
// next: B's first click sends, and A's late answer does not free B's guard.
describe('sign-out drops every request in flight', () => {
  const B = { id: 2, nickname: 'Bea', email: 'bea@test', is_admin: true };
  const ROWS_B = [
    {
      name: 'profile Save',
      parts: [...SIGN_OUT, ...SETTINGS],
      start: () => {
        profile.toggleEditProfile();
        $('edit-nickname').value = 'Renamed';
        profile.saveProfile();
      },
      again: () => profile.saveProfile(),
      control: () => $('btn-save-profile'),
      request: 'PUT /users/me',
    },
    {
      name: 'support Send',
      parts: [...SIGN_OUT, ...SUPPORT],
      as: { is_admin: false },
      start: () => {
        $('client-support-input').value = 'hello';
        $('btn-support-send').click();
      },
      again: () => {
        $('client-support-input').value = 'again';
        client.sendClientSupport();
      },
      control: () => $('btn-support-send'),
      request: 'POST /support/messages',
    },
    {
      name: 'payment Approve',
      parts: [...SIGN_OUT, ...REVIEW],
      start: async () => {
        await reviewLoaded();
        document.querySelector('[data-action="admin:approve"]').click();
      },
      again: () => adminPayments.adminApprovePayment('p1'),
      control: () => document.querySelector('[data-action="admin:approve"]'),
      request: 'POST /admin/payments/p1/approve',
    },
  ];

  it.each(ROWS_B)('$name: the next account\'s first click sends', async (row) => {
    open(...row.parts);
    if (row.as) setState({ user: { ...getStateUser(), ...row.as } });
    await row.start();
    await flush();
    expect(sent(row.request)).toHaveLength(1);
    const ofA = backend.held.splice(backend.held.findIndex((r) => r.key === row.request), 1)[0];
    await handleLogout();
    await flush();
    setState({ token: 'tok-2', user: { ...B, ...row.as } });
    await row.start();
    await flush();
    expect(sent(row.request)).toHaveLength(2);
    expect(row.control().disabled).toBe(true);
    // A's answer lands: B's request is still on its way, so B's control stays inert.
    ofA();
    await flush();
    expect(row.control().disabled).toBe(true);
    row.again();
    await flush();
    expect(sent(row.request)).toHaveLength(2);
    await releaseAll();
    expect(row.control().disabled).toBe(false);
  });
});

describe('a late submission acts only on the modal that sent it', () => {
  beforeEach(() => open(...MODAL));
  function submit(planId, name) {
    modal.openPaymentModal(planId, name, 1000, false, 0, 1000);
    $('mp-payment-ref').value = `REF-${planId}`;
    chooseFile('mp-receipt-file');
    return modal.confirmManualPayment();
  }

  it.each([
    ['the modal closed meanwhile', () => modal.closePaymentModal(), { shown: 'none', plan: null, ref: '' }],
    ['another plan open meanwhile', () => {
      modal.openPaymentModal('max', 'Max', 9900, false, 0, 1399);
      $('mp-payment-ref').value = 'typed for Max';
    }, { shown: 'flex', plan: 'Max', ref: 'typed for Max' }],
  ])('%s: left as it is, the payment still watched', async (_n, meanwhile, want) => {
    backend.answers.set('POST /payment/create', ok({ payment_id: 'P1' }));
    const done = submit('pro', 'Pro');
    await flush();
    meanwhile();
    await releaseAll();
    await done;
    expect($('mp-payment-modal').style.display).toBe(want.shown);
    expect(modal.getPaymentPlan()?.name ?? null).toBe(want.plan);
    expect($('mp-payment-ref').value).toBe(want.ref);
    expect(sent('POST /payment/create').map((c) => c.body.plan_id)).toEqual(['pro']);
    expect(polling.isPolling()).toBe(true);
    if (want.plan) expect($('mp-confirm-paid-btn').disabled).toBe(false);
  });

  it('the modal still open for its plan closes on success', async () => {
    backend.answers.set('POST /payment/create', ok({ payment_id: 'P1' }));
    const done = submit('pro', 'Pro');
    await releaseAll();
    await done;
    expect($('mp-payment-modal').style.display).toBe('none');
    expect($('mp-confirm-paid-btn').disabled).toBe(false);
  });
});

// The administration console joins the shell: page loaders, the published
// row functions and the delegated row actions.
import { publishGlobals } from '../ui/globals.js';
import { POINT, addHook, registerPageLoader } from '../ui/hooks.js';
import { clearDashboard, loadAdminDashboard, setListControls } from './dashboard.js';
import { onAccountEnd } from '../state/boundary.js';
import {
  adminCancelSub, adminDeleteServer, adminDeleteUser, adminEditUser, adminGoPage, adminResetPwd, adminToggleAdmin,
  adminToggleServer, adminToggleStatus, clearLists, loadAdminServers, loadAdminSessions, loadAdminSubscriptions,
  loadAdminUsers, redrawLists, registerListActions, wireListControls,
} from './lists.js';
import { adminApprovePayment, adminRejectPayment, registerPaymentActions, showReceiptLightbox } from './payments.js';

export function startAdmin() {
  registerPageLoader('admin', loadAdminDashboard);
  addHook(POINT.adminPaymentDecided, loadAdminDashboard);
  registerPageLoader('admin-users', loadAdminUsers);
  registerPageLoader('admin-servers', loadAdminServers);
  registerPageLoader('admin-subs', loadAdminSubscriptions);
  registerPageLoader('admin-sessions', loadAdminSessions);
  setListControls(wireListControls);
  registerListActions();
  registerPaymentActions();
  // Generated texts follow the page language without a new request.
  addHook(POINT.language, redrawLists);
  onAccountEnd('admin', () => {
    clearDashboard();
    clearLists();
  });
  publishGlobals('admin', {
    adminToggleStatus, adminToggleAdmin, adminResetPwd, adminDeleteUser, adminEditUser, adminGoPage,
    adminToggleServer, adminDeleteServer, adminCancelSub,
    showReceiptLightbox, adminApprovePayment, adminRejectPayment,
  });
}

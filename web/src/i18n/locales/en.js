export default {
  titlebar: {
    disconnected: 'Disconnected',
    connecting: 'Connecting...',
    connected: 'Connected',
    disconnecting: 'Disconnecting...',
    minimize: 'Minimize',
    maximize: 'Maximize',
    close: 'Close',
  },
  toast: {
    browser_close: 'Cannot close window in browser mode',
    logs_dir: '[Demo] Logs: ~/.talvex/logs/',
  },
};

import { config } from './config.js';

document.getElementById('app').textContent = `Velmora Pro ${config.version}`;

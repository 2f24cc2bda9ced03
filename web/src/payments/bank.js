// The bank card of international transfers: the account is a deployment
// value (config.js); the labels are fixed English texts.
import { config } from '../config.js';

export const BANK_ACCOUNT = config.bankAccount;

export function bankRows(account = BANK_ACCOUNT) {
  return [
    ['🏦 Bank', account.bank],
    ['🔑 SWIFT', account.swift, true],
    ['📋 Account', account.account],
    ['👤 Name', account.name],
    ['🌍 Country', account.country],
    ['💱 Currencies', account.currencies.join(' · ')],
  ];
}

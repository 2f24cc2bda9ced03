// The receiving bank account shown for international transfers. Set for each
// deployment; the labels are fixed English texts.
export const BANK_ACCOUNT = Object.freeze({
  bank: 'Vietcombank (Joint Stock Commercial Bank for Foreign Trade of Vietnam)',
  swift: 'BFTVVNVX',
  account: '0071000000000',
  name: 'TALVEX TECHNOLOGY CO., LTD',
  country: 'Vietnam',
  currencies: Object.freeze(['USD', 'EUR', 'VND']),
});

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

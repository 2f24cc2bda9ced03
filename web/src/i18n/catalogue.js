// One table per language code, built into the page.
import zh_CN from './locales/zh-CN.js';
import zh_TW from './locales/zh-TW.js';
import en from './locales/en.js';
import vi from './locales/vi.js';
import ja from './locales/ja.js';
import ko from './locales/ko.js';
import es from './locales/es.js';
import fr from './locales/fr.js';
import de from './locales/de.js';
import pt from './locales/pt.js';
import ru from './locales/ru.js';
import ar from './locales/ar.js';
import hi from './locales/hi.js';
import th from './locales/th.js';
import id from './locales/id.js';
import ms from './locales/ms.js';
import it from './locales/it.js';
import nl from './locales/nl.js';
import pl from './locales/pl.js';
import tr from './locales/tr.js';
import uk from './locales/uk.js';
import sv from './locales/sv.js';
import da from './locales/da.js';
import fi from './locales/fi.js';
import no from './locales/no.js';
import cs from './locales/cs.js';
import ro from './locales/ro.js';
import hu from './locales/hu.js';
import el from './locales/el.js';
import he from './locales/he.js';
import bg from './locales/bg.js';

export const locales = Object.freeze({
  'zh-CN': zh_CN,
  'zh-TW': zh_TW,
  'en': en,
  'vi': vi,
  'ja': ja,
  'ko': ko,
  'es': es,
  'fr': fr,
  'de': de,
  'pt': pt,
  'ru': ru,
  'ar': ar,
  'hi': hi,
  'th': th,
  'id': id,
  'ms': ms,
  'it': it,
  'nl': nl,
  'pl': pl,
  'tr': tr,
  'uk': uk,
  'sv': sv,
  'da': da,
  'fi': fi,
  'no': no,
  'cs': cs,
  'ro': ro,
  'hu': hu,
  'el': el,
  'he': he,
  'bg': bg,
});

// Reads a value of the page's local storage as the page does: a long value is kept in parts under a header.
export const readStored = (page, key) =>
  page.evaluate((k) => {
    const raw = localStorage.getItem(k);
    // eslint-disable-next-line no-control-regex -- the page's header of a value kept in parts starts with U+0001
    const m = raw === null ? null : /^\u0001parts:(\d+):(\d+)$/.exec(raw);
    if (!m) return raw;
    let value = "";
    for (let i = 0; i < Number(m[2]); i++) {
      const part = localStorage.getItem(`${k}\u0001${m[1]}.${i}`);
      if (part === null) return null;
      value += part;
    }
    return value;
  }, key);

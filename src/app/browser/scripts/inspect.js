// Reads the page for the agent: its text and its interactive elements, each marked with a
// reference the interaction script finds again. Called with {generation, scope, maxChars};
// returns JSON text.
(function (options) {
    'use strict';
    const generation = options.generation;
    const viewportOnly = options.scope === 'viewport';
    const maxChars = options.maxChars;

    function isVisible(element) {
        const box = element.getBoundingClientRect();
        if (!(box.width > 0 && box.height > 0))
            return false;
        // The cheap geometry first: the computed style is looked up only for what is in view.
        if (!(box.bottom > 0 && box.right > 0 && box.top < window.innerHeight && box.left < window.innerWidth))
            return false;
        const style = window.getComputedStyle(element);
        return style.visibility !== 'hidden' && style.display !== 'none';
    }

    // References of earlier inspections must not match anything any more.
    document.querySelectorAll('[data-orvane-ref]').forEach((element) => element.removeAttribute('data-orvane-ref'));

    // While a modal dialog is open, only the topmost one is read.
    const dialogs = Array.from(document.querySelectorAll('dialog[open],[role="dialog"],[aria-modal="true"]'))
        .filter(isVisible);
    const root = dialogs.length > 0 ? dialogs[dialogs.length - 1] : document;

    const seen = new Set();
    const candidates = [];
    function consider(element) {
        if (seen.has(element))
            return;
        seen.add(element);
        candidates.push(element);
    }
    root.querySelectorAll('a,button,input,textarea,select,summary,label,[role],[tabindex],[onclick],[contenteditable="true"]')
        .forEach(consider);
    const everything = root.querySelectorAll('*');
    everything.forEach((element) => {
        if (!seen.has(element) && window.getComputedStyle(element).cursor === 'pointer')
            consider(element);
    });

    const visible = [];
    const hidden = [];
    for (const element of candidates) {
        if (element.closest('[aria-hidden="true"]'))
            continue;
        (isVisible(element) ? visible : hidden).push(element);
    }
    const kept = (viewportOnly ? visible : visible.concat(hidden)).slice(0, 500);

    // The area later scroll calls move: the inner panel with the most to scroll, else the page.
    let scrollRoot = null;
    let scrollRange = 0;
    function considerScroll(element) {
        // The style first: it is known already, while the sizes cost a layout query each.
        const overflow = window.getComputedStyle(element).overflowY;
        if (overflow !== 'auto' && overflow !== 'scroll')
            return;
        const range = element.scrollHeight - element.clientHeight;
        if (range > 8 && range > scrollRange) {
            scrollRoot = element;
            scrollRange = range;
        }
    }
    if (root !== document)
        considerScroll(root);
    everything.forEach(considerScroll);
    window.__orvaneScrollRoot = scrollRoot || document.scrollingElement || document.documentElement;

    const roles = { A: 'link', BUTTON: 'button', INPUT: 'textbox', TEXTAREA: 'textbox', SELECT: 'combobox' };
    const sensitiveTokens = ['current-password', 'new-password', 'one-time-code', 'cc-number', 'cc-csc'];
    // Every field that was ever sensitive while this page lived (watch.js), and those that are now.
    const remembered = window.__orvaneSensitive instanceof WeakSet ? window.__orvaneSensitive : new WeakSet();
    function isSensitive(element) {
        if (remembered.has(element))
            return true;
        const tokens = (element.getAttribute('autocomplete') || '').toLowerCase().split(/\s+/);
        if (element.type === 'password' || tokens.some((token) => sensitiveTokens.includes(token))) {
            remembered.add(element);
            return true;
        }
        return false;
    }
    function valueIsPrivate(element) {
        return isSensitive(element) || (element.tagName === 'INPUT' && element.type === 'hidden');
    }
    function nameOf(element) {
        // A secret never leaves the page: sensitive fields (and any that ever were one) and
        // hidden inputs are named by their label or placeholder only.
        const sources = [element.getAttribute('aria-label'), element.innerText,
                         valueIsPrivate(element) ? null : element.value, element.getAttribute('placeholder')];
        for (const source of sources) {
            if (typeof source === 'string' && source.trim() !== '')
                return source.trim().slice(0, 500);
        }
        return null;
    }
    function flag(element, property) {
        return property in element ? Boolean(element[property]) : null;
    }

    const elements = kept.map((element, index) => {
        const reference = 'e:' + generation + ':' + index;
        element.setAttribute('data-orvane-ref', reference);
        const role = element.getAttribute('role');
        return {
            elementRef: reference,
            role: role ? role : (roles[element.tagName] || element.tagName.toLowerCase()),
            name: nameOf(element),
            state: {
                disabled: Boolean(element.disabled),
                selected: flag(element, 'selected'),
                checked: flag(element, 'checked'),
                expanded: element.hasAttribute('aria-expanded') ? element.getAttribute('aria-expanded') === 'true' : null,
            },
        };
    });

    const source = root === document ? (document.body ? document.body.innerText : '') : (root.innerText || '');
    let cut = Math.min(source.length, maxChars);
    // Never half of a surrogate pair.
    if (cut < source.length && cut > 0 && /[\uD800-\uDBFF]/.test(source.charAt(cut - 1)))
        cut -= 1;
    return JSON.stringify({ text: source.slice(0, cut), elements: elements, truncated: source.length > maxChars, origin: window.location.origin });
})

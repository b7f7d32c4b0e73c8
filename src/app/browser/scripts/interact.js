// Acts on the page for the agent. Called with (action, arguments); returns JSON text:
// {"ok": true} or {"error": code}.
(function (action, args) {
    'use strict';
    const done = JSON.stringify({ ok: true });
    const fail = (code) => JSON.stringify({ error: code });

    if (action === 'scroll') {
        const page = document.scrollingElement || document.documentElement;
        let root = window.__orvaneScrollRoot;
        if (!root || !root.isConnected)
            root = page;
        const length = root === page ? window.innerHeight : root.clientHeight;
        const distance = args.amount === 'small' ? 320 : args.amount === 'page' ? 0.8 * length : 1000000;
        const moves = { left: [-distance, 0], right: [distance, 0], up: [0, -distance], down: [0, distance] };
        const [left, top] = moves[args.direction] || [0, 0];
        // A page nobody sees draws no frames, so a smooth scroll would never move it.
        root.scrollBy({ left: left, top: top, behavior: document.visibilityState === 'visible' ? 'smooth' : 'auto' });
        return done;
    }

    const reference = String(args.elementRef);
    const element = document.querySelector('[data-orvane-ref="' + CSS.escape(reference) + '"]');
    if (!element)
        return fail('browser_stale_element');

    function setValue(target, value) {
        const prototype = Object.getPrototypeOf(target);
        const property = prototype && Object.getOwnPropertyDescriptor(prototype, 'value');
        if (property && property.set)
            property.set.call(target, value);
        else
            target.value = value;
    }

    if (action === 'type') {
        const sensitive = ['current-password', 'new-password', 'one-time-code', 'cc-number', 'cc-csc'];
        const tokens = (element.getAttribute('autocomplete') || '').toLowerCase().split(/\s+/);
        const remembered = window.__orvaneSensitive;
        if (element.type === 'password' || tokens.some((token) => sensitive.includes(token))
            || (remembered instanceof WeakSet && remembered.has(element)))
            return fail('browser_sensitive_input_required');
        const text = args.text === undefined || args.text === null ? '' : String(args.text);
        element.focus();
        if (element.isContentEditable && !('value' in element))
            element.textContent = text;
        else
            setValue(element, text);
        element.dispatchEvent(new Event('input', { bubbles: true }));
        element.dispatchEvent(new Event('change', { bubbles: true }));
        return done;
    }

    if (action === 'select') {
        const wanted = String(args.optionRef);
        const options = element.options ? Array.from(element.options) : [];
        const option = options.find((candidate) => candidate.value === wanted || candidate.text === wanted);
        if (!option)
            return fail('browser_stale_element');
        setValue(element, option.value);
        element.dispatchEvent(new Event('change', { bubbles: true }));
        return done;
    }

    element.click();
    return done;
})

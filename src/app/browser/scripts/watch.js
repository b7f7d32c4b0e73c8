// Remembers, for the life of the page, every field that was ever a password, one-time-code or
// card field: a page (or the user's "show password" button) may turn such a field into a plain
// text field, and its value must still never be read for the agent. Runs in the tools' own
// script world from the creation of each document; the page cannot see or change what it keeps.
(function () {
    'use strict';
    if (window.__orvaneSensitive)
        return;
    const kept = new WeakSet();
    window.__orvaneSensitive = kept;
    const tokens = ['current-password', 'new-password', 'one-time-code', 'cc-number', 'cc-csc'];
    const sensitiveType = (value) => String(value || '').trim().toLowerCase() === 'password';
    const sensitiveAutocomplete = (value) =>
        String(value || '').toLowerCase().split(/\s+/).some((token) => tokens.includes(token));
    function note(element) {
        if (element && element.nodeType === Node.ELEMENT_NODE
            && (sensitiveType(element.getAttribute('type')) || sensitiveAutocomplete(element.getAttribute('autocomplete'))))
            kept.add(element);
    }
    new MutationObserver((records) => {
        for (const record of records) {
            // What the attribute was before the change counts as much as what it is now.
            if ((record.attributeName === 'type' && sensitiveType(record.oldValue))
                || (record.attributeName === 'autocomplete' && sensitiveAutocomplete(record.oldValue)))
                kept.add(record.target);
            note(record.target);
        }
    }).observe(document, { subtree: true, attributes: true, attributeOldValue: true, attributeFilter: ['type', 'autocomplete'] });
    // A field the user focuses or types into is looked at while it is what it is then.
    for (const kind of ['focusin', 'input', 'change'])
        document.addEventListener(kind, (event) => note(event.target), true);
})();

// Asks for a desktop layout after every load.
(function () {
    'use strict';
    let meta = document.querySelector('meta[name="viewport"]');
    if (!meta) {
        meta = document.createElement('meta');
        meta.setAttribute('name', 'viewport');
        (document.head || document.documentElement).appendChild(meta);
    }
    meta.setAttribute('content', 'width=1280, initial-scale=1.0');
})();

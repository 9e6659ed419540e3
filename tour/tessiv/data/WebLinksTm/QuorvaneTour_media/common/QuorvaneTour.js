// The Java tour page's media script. It is loaded from the tour's media
// folder, beside the skin's style file "skin.css": it links that style file
// into the page, so that the skin's look applies.
var g_mediaScriptLoaded = true;
(function () {
    var script = document.currentScript;
    if (!script || !script.src) return;
    var link = document.createElement("link");
    link.rel = "stylesheet";
    link.href = script.src.replace(/[^\/]*$/, "") + "skin.css";
    document.head.appendChild(link);
})();

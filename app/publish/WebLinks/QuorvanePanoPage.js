// The page script of Fendrake's panoramic web page ("Create Panoramic Web
// Page" with the Applet viewer). The page holds the APPLET block the dialog
// writes for a panorama applet, which no current browser runs: this script
// finds each such block, reads its parameters and shows the panorama in its
// place, at its size, with QuorvaneViewer over Pannellum. The page's title
// is also shown as its heading.
//
// Parameters read (as the dialog writes them): pwidth (pixels of 360
// degrees), pheight, roi0 "i'<file>' x<column> y<row>" (the panorama file
// and where it lies in that frame), panmin and panmax (degrees), fov (the
// start view; zooming in stops where the picture's resolution ends), auto
// (degrees per frame at the applet's 20 frames a second; positive turns
// right), wait (the picture shown while loading) and the four shotspots
// "x.. y.. a.. b.. u'ptviewer:startAutoPan(pan,tilt,zoom)'", bands along
// the edges that set the view turning.
//
// The panorama is read through QuorvaneViewer, from its script form
// "<file>.js" beside the page when the page was opened from the disk.
(function () {
    'use strict';

    var FRAMES_PER_SECOND = 20;
    // The dialog's range of fields of view, in degrees.
    var FOV_RANGE = [10, 140];

    function appletParameters(applet) {
        var values = {};
        var list = applet.getElementsByTagName('param');
        for (var i = 0; i < list.length; ++i) {
            var name = (list[i].getAttribute('name') || '').toLowerCase();
            if (name && !(name in values)) values[name] = list[i].getAttribute('value') || '';
        }
        return values;
    }

    function number(value, fallback) {
        var n = parseFloat(value);
        return isFinite(n) ? n : fallback;
    }

    function edgeAreas(values) {
        var areas = [];
        for (var k = 0; ('shotspot' + k) in values; ++k) {
            var m = /x(-?\d+)\s+y(-?\d+)\s+a(-?\d+)\s+b(-?\d+)\s+u'ptviewer:startAutoPan\((-?[\d.]+),(-?[\d.]+),(-?[\d.]+)\)'/
                .exec(values['shotspot' + k]);
            if (!m) continue;
            var pan = +m[5], tilt = +m[6];
            areas.push({
                x: +m[1], y: +m[2], a: +m[3], b: +m[4],
                cursor: pan < 0 ? 'w-resize' : pan > 0 ? 'e-resize' : tilt > 0 ? 'n-resize' : 's-resize',
                action: {autoPan: [pan * FRAMES_PER_SECOND, tilt * FRAMES_PER_SECOND]}
            });
        }
        return areas;
    }

    function showFailure(box, text) {
        var note = document.createElement('p');
        note.className = 'qp-error';
        note.textContent = text;
        box.appendChild(note);
    }

    // Replaces one applet block by the panorama it describes.
    function replaceApplet(applet, index) {
        var values = appletParameters(applet);
        var roi = /i'([^']*)'\s*x(-?\d+)\s*y(-?\d+)/.exec(values.roi0 || '');
        if (!roi || !(number(values.pwidth, 0) > 0)) return null;
        var width = number(applet.getAttribute('width'), 400), height = number(applet.getAttribute('height'), 300);
        var box = document.createElement('div');
        box.className = 'qp-panorama';
        box.id = 'qp-panorama' + index;
        box.style.position = 'relative';
        box.style.width = width + 'px';
        box.style.height = height + 'px';
        box.style.background = '#' + (values.bgcolor || 'ffffff');
        applet.parentNode.insertBefore(box, applet);
        applet.parentNode.removeChild(applet);

        var state = {box: box, ready: false, controller: null, errors: []};
        var wait = null;
        if (values.wait) {
            wait = document.createElement('img');
            wait.className = 'qp-wait';
            wait.alt = '';
            wait.src = values.wait;
            wait.style.position = 'absolute';
            wait.style.left = '50%';
            wait.style.top = '50%';
            wait.style.transform = 'translate(-50%, -50%)';
            box.appendChild(wait);
        }
        var pano = document.createElement('div');
        pano.style.position = 'absolute';
        pano.style.left = '0';
        pano.style.top = '0';
        pano.style.width = width + 'px';
        pano.style.height = height + 'px';
        box.appendChild(pano);

        var file = roi[1];
        QuorvaneViewer.loadImages([file], function (images) {
            var image = images[0];
            var geometry = {
                pwidth: number(values.pwidth, image.naturalWidth), pheight: number(values.pheight, image.naturalHeight),
                x0: +roi[2], y0: +roi[3], width: image.naturalWidth, height: image.naturalHeight
            };
            var fov = Math.max(FOV_RANGE[0], Math.min(FOV_RANGE[1], number(values.fov, 70)));
            // Zooming in ends where a picture pixel would cover more than
            // one screen pixel (never before the start view), within the
            // dialog's range; `shown` is the scale the texture holds it at.
            var zoomLimits = function (shown) {
                var fovmin = QuorvaneViewer.resolutionFov(width, geometry.pwidth * shown);
                return {fovmin: Math.max(FOV_RANGE[0], Math.min(fov, fovmin)), fovmax: FOV_RANGE[1]};
            };
            var show = function (url, shown) {
                var zoom = zoomLimits(shown);
                state.controller = QuorvaneViewer.show(pano, {
                    panorama: url,
                    geometry: geometry,
                    view: {yaw: 0, pitch: 0, hfov: fov},
                    // The picture's own rows bound the tilt.
                    limits: {panmin: number(values.panmin, undefined), panmax: number(values.panmax, undefined),
                             fovmin: zoom.fovmin, fovmax: zoom.fovmax},
                    spin: number(values.auto, 0) * FRAMES_PER_SECOND,
                    background: '#' + (values.bgcolor || '000000'),
                    onLoad: function () {
                        if (wait && wait.parentNode) wait.parentNode.removeChild(wait);
                        state.ready = true;
                        document.dispatchEvent(new CustomEvent('quorvanepano:ready', {detail: {index: index}}));
                    },
                    onError: function (message) {
                        state.errors.push(String(message));
                    }
                });
                QuorvaneViewer.addEdgeAreas(state.controller, box, edgeAreas(values));
            };
            // The picture's own address: its data: URL when the page was
            // opened from the disk.
            if (QuorvaneViewer.textureScale(image.naturalWidth, image.naturalHeight) >= 1) {
                show(image.src, 1);
                return;
            }
            // Larger than WebGL takes here: shown at the largest size it does.
            var canvas = QuorvaneViewer.compose(image.naturalWidth, image.naturalHeight, [{image: image, x: 0, y: 0}]);
            canvas.toBlob(function (blob) {
                show(URL.createObjectURL(blob), canvas.width / image.naturalWidth);
            }, 'image/jpeg', 0.92);
        }, function (url, text) {
            // The message takes the waiting picture's place.
            if (wait && wait.parentNode) wait.parentNode.removeChild(wait);
            state.errors.push(text || 'cannot load ' + file);
            showFailure(box, text || 'The panorama "' + file + '" cannot be loaded.');
        });
        return state;
    }

    function start() {
        var heading = document.getElementById('qp-title');
        if (heading && !heading.textContent) heading.textContent = document.title.trim();
        var applets = Array.prototype.slice.call(document.getElementsByTagName('applet'));
        window.QuorvanePanoramas = applets.map(replaceApplet).filter(function (s) { return !!s; });
    }

    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
    else start();
})();

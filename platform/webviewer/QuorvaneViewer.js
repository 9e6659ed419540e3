// QuorvaneViewer: the panorama view of Fendrake's published pages, over
// Pannellum. The tour page script (QuorvaneTour_Flash.js) and the panoramic
// web page script (QuorvanePanoPage.js) describe a panorama the way the
// publisher's parameters do, and this file turns that into a Pannellum
// viewer: where the published picture lies in its panorama, the start view,
// the pan, tilt and zoom limits, the spin, the full-detail texture composed
// from the tiles within the WebGL limits, and the edge areas that pan the
// view when pressed. It also reads the page's files for both scripts: from
// their script forms when the page was opened from the disk (below).
//
// Angles are degrees. A panorama is `pwidth` pixels for 360 degrees and
// `pheight` pixels high, centred on the horizon; the published picture of
// `width` x `height` pixels lies at column `x0`, row `y0` in it. Yaw grows to
// the right and pitch upwards, 0 at the panorama's middle column and at the
// horizon, as the parameter files write them.
var QuorvaneViewer = (function () {
    'use strict';

    var RAD = Math.PI / 180;
    // What this browser's WebGL offers, asked once: null until then.
    var webgl = null;

    // Whether the browser gives WebGL at all, and the largest texture side
    // it takes (8192 on most desktops, 4096 on many phones; 2048 when it
    // cannot be asked). A browser without a graphics card may have none:
    // Chromium turns it off where it finds no GPU it trusts.
    function probeWebGL() {
        if (webgl) return webgl;
        var gl = null;
        try {
            var canvas = document.createElement('canvas');
            gl = canvas.getContext('webgl') || canvas.getContext('experimental-webgl');
        } catch (e) {
            gl = null;
        }
        webgl = {available: !!gl, textureSide: gl ? gl.getParameter(gl.MAX_TEXTURE_SIZE) : 2048};
        var lose = gl && gl.getExtension('WEBGL_lose_context');
        if (lose) lose.loseContext();
        return webgl;
    }

    function maxTextureSize() {
        return probeWebGL().textureSide;
    }

    // The scale that fits a picture into what Pannellum can upload: twice the
    // texture side wide (it splits wider pictures in two halves) and one
    // texture side high.
    function textureScale(width, height) {
        var side = maxTextureSize();
        return Math.min(1, 2 * side / width, side / height);
    }

    // A canvas holding the picture of `width` x `height` made of `pieces`
    // ({image, x, y}: an image placed at picture pixel x, y), scaled down as
    // far as the texture limits need.
    function compose(width, height, pieces) {
        var s = textureScale(width, height);
        var canvas = document.createElement('canvas');
        canvas.width = Math.max(2, 2 * Math.round(width * s / 2));
        canvas.height = Math.max(1, Math.round(height * s));
        var sx = canvas.width / width, sy = canvas.height / height;
        var context = canvas.getContext('2d');
        pieces.forEach(function (p) {
            context.drawImage(p.image, p.x * sx, p.y * sy, p.image.naturalWidth * sx, p.image.naturalHeight * sy);
        });
        return canvas;
    }

    // ---- The page's files --------------------------------------------------------------------
    // A page opened from the disk (file://) may not read its own files by
    // script in a browser as it comes: fetch and XMLHttpRequest of a local
    // file are refused, and a picture loaded from a file taints the canvas it
    // is drawn into, so WebGL refuses it as a texture. The publishers write
    // each file this runtime reads or draws into the view a second time, as
    // its script form "<file>.js", which hands the file's bytes as a data:
    // URL to `provide`: scripts load from the disk in every browser, and a
    // data: URL is the page's own. Served pages read the files themselves.
    var fromDisk = location.protocol === 'file:';
    var provided = null;

    // Called by a script form with its file's content and, in the forms
    // written since they carry it, the record of the file it copies:
    // {file: its name, size: bytes, modified: UTC time "YYYY-MM-DDThh:mm:ssZ"}.
    function provide(dataUrl, record) {
        provided = {data: dataUrl, record: record || null};
    }

    // The last part of an address, undecoded: the name the page calls it by.
    function nameOf(url) {
        return url.slice(url.lastIndexOf('/') + 1);
    }

    // What a page from the disk says when a file's script form is missing:
    // the copy by name, and why the page needs it.
    function missingCopyText(url) {
        return 'The copy "' + nameOf(url) + '.js" of "' + nameOf(url) + '" is missing: a page opened from the ' +
               'disk shows its files from these copies beside it (browsers let such a page read no file by ' +
               'script). Publish again, or open the page from a web server.';
    }

    // What a page from the disk says instead of showing the picture of a
    // copy that no longer matches the file beside it.
    function changedText(url) {
        return '"' + nameOf(url) + '": the panorama changed after publishing: publish again.';
    }

    // Loads the script form of `url`; done(the data: URL, the record or
    // null) or failed(url, what the page says).
    function loadScriptForm(url, done, failed) {
        var script = document.createElement('script');
        var end = function () {
            if (script.parentNode) script.parentNode.removeChild(script);
        };
        // A script runs and its load event follows in the same task: what
        // was provided then is this file's content.
        script.onload = function () {
            var got = provided;
            provided = null;
            end();
            if (got && typeof got.data === 'string' && got.data.slice(0, 5) === 'data:') done(got.data, got.record);
            else failed(url, missingCopyText(url));
        };
        script.onerror = function () {
            end();
            failed(url, missingCopyText(url));
        };
        script.src = url + '.js';
        document.head.appendChild(script);
    }

    function loadImage(address, done, failed) {
        var image = new Image();
        image.onload = function () {
            done(image);
        };
        image.onerror = failed;
        image.src = address;
    }

    // The picture at `url` as the page shows it: on a server the file
    // itself; from the disk its copy, checked against the file beside the
    // page. Such a page may show that file in an <img> but read neither its
    // bytes nor its pixels, so what it can compare is the picture's size in
    // pixels: a panorama replaced by one of another size is refused with
    // changedText (the usual case, a new stitch or a new crop), one of the
    // same size cannot be told apart from the disk. A file that is gone
    // leaves its copy shown. done(image, address) with the loaded image and
    // the address it came from, or failed(url, what the page says; none
    // when the picture itself cannot be loaded).
    function loadPicture(url, done, failed) {
        var cannot = function () {
            failed(url);
        };
        if (!fromDisk || /^(data|blob):/.test(url)) {
            loadImage(url, function (image) {
                done(image, url);
            }, cannot);
            return;
        }
        loadScriptForm(url, function (data, record) {
            loadImage(data, function (copy) {
                loadImage(url, function (file) {
                    if (file.naturalWidth === copy.naturalWidth && file.naturalHeight === copy.naturalHeight) {
                        done(copy, data);
                        return;
                    }
                    console.error(changedText(url) + ' "' + nameOf(url) + '" is ' + file.naturalWidth + ' x ' +
                                  file.naturalHeight + ' pixels, its copy ' + copy.naturalWidth + ' x ' +
                                  copy.naturalHeight + ' pixels' +
                                  (record ? ' (published from ' + record.size + ' bytes of ' + record.modified + ')' : '') +
                                  '.');
                    failed(url, changedText(url));
                }, function () {
                    done(copy, data);
                });
            }, cannot);
        }, failed);
    }

    // The address a picture at `url` is shown from: its own on a server,
    // its data: URL when the page was opened from the disk (see
    // loadPicture). done(address) or failed(url, what the page says or
    // none).
    function pictureAddress(url, done, failed) {
        loadPicture(url, function (image, address) {
            done(address);
        }, failed);
    }

    // The text of the file at `url` (UTF-8): a promise; its error's message
    // is what the page says.
    function loadText(url) {
        if (!fromDisk) {
            return fetch(url).then(function (response) {
                if (!response.ok) throw new Error('cannot load ' + url + ' (' + response.status + ')');
                return response.text();
            });
        }
        return new Promise(function (resolve, reject) {
            loadScriptForm(url, function (data) {
                var binary = atob(data.slice(data.indexOf(',') + 1));
                var bytes = new Uint8Array(binary.length);
                for (var i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
                resolve(new TextDecoder('utf-8').decode(bytes));
            }, function (failedUrl, text) {
                reject(new Error(text));
            });
        });
    }

    // Loads the images at `urls` (see loadPicture); calls done(images) when
    // all arrived, failed(url, what the page says or none) at the first
    // that cannot be loaded.
    function loadImages(urls, done, failed) {
        var images = [], waiting = urls.length, over = false;
        if (!waiting) done(images);
        var fail = function (url, text) {
            if (over) return;
            over = true;
            failed(url, text);
        };
        urls.forEach(function (url, i) {
            loadPicture(url, function (image) {
                if (over) return;
                images[i] = image;
                if (--waiting === 0) done(images);
            }, fail);
        });
    }

    // The narrowest horizontal field of view, in degrees, that still has a
    // picture pixel for every pixel across a viewer `viewerWidth` pixels
    // wide, when `pixels360` picture pixels span the full circle: zooming
    // further in only enlarges pixels.
    function resolutionFov(viewerWidth, pixels360) {
        return pixels360 > 0 ? 360 * viewerWidth / pixels360 : 0;
    }

    // Where the published picture lies: its angles of view, the pitch of its
    // middle row and the yaw of its middle column.
    function pictureAngles(g) {
        var d = 360 / g.pwidth;
        return {
            haov: Math.min(360, g.width * d),
            vaov: Math.min(180, g.height * d),
            vOffset: (g.pheight / 2 - (g.y0 + g.height / 2)) * d,
            yawCentre: (g.x0 + g.width / 2 - g.pwidth / 2) * d
        };
    }

    // ---- Keeping the view on the picture ----------------------------------------------------
    // Pannellum keeps the middle of each edge of the view within its pitch
    // and yaw bounds. On a panorama that is not a whole sphere that leaves
    // the background showing: a view tilted up or down reaches further out
    // sideways at its top or bottom corners than at its middle, a top edge
    // looking below the horizon (a bottom edge looking above it) reaches
    // furthest at its corners, and a view higher or wider than the picture
    // shows the background whatever its tilt. The functions below give the
    // views of which every pixel lies on the picture, exactly, and show()
    // keeps the view among them.
    //
    // A box is the part of the sphere the view may show: {minPitch,
    // maxPitch} and, unless it goes all round, {minYaw, maxYaw}; degrees in
    // Pannellum's frame. `aspect` is the viewer's height over its width.

    // A view `hfov` degrees across: its image plane's half width `a` and
    // half height `t` at distance 1, its vertical half angle, and `corner`:
    // at any tilt, the sine of the elevation of a corner of the view is
    // `corner` times that of the middle of its edge (a point (x, t) of the
    // top edge at pitch p is at sin(p + half) * sqrt(1 + t^2) / sqrt(1 + x^2
    // + t^2)).
    function viewShape(hfov, aspect) {
        var a = Math.tan(hfov * RAD / 2), t = a * aspect;
        return {hfov: hfov, a: a, half: Math.atan(t) / RAD, corner: Math.sqrt((1 + t * t) / (1 + a * a + t * t))};
    }

    // The pitches of the view's middle at which the whole view stays on
    // the box: [lowest, highest], lowest above highest when none does. Up a
    // column of the view the elevation only grows (no pole in view), so the
    // top edge bounds it: in its middle where it looks above the horizon, at
    // its corners where it looks below; the bottom edge likewise. Sideways
    // the view reaches furthest at the corners nearer the pole, further the
    // more it is tilted (see halfWidth).
    function pitchRange(box, s) {
        var top = Math.sin(box.maxPitch * RAD) / (box.maxPitch > 0 ? 1 : s.corner);
        var bottom = Math.sin(-box.minPitch * RAD) / (box.minPitch < 0 ? 1 : s.corner);
        var highest = top < -1 ? -Infinity : Math.asin(Math.min(1, top)) / RAD - s.half;
        var lowest = bottom < -1 ? Infinity : s.half - Math.asin(Math.min(1, bottom)) / RAD;
        if (box.minYaw !== undefined) {
            // halfWidth(p) <= half the box's width while cos(|p| + half)
            // >= cos(half) * a / tan(width / 2).
            var c = Math.cos(s.half * RAD) * s.a / Math.tan((box.maxYaw - box.minYaw) * RAD / 2);
            var tilt = c > 1 ? -Infinity : Math.acos(Math.max(-1, c)) / RAD - s.half;
            highest = Math.min(highest, tilt);
            lowest = Math.max(lowest, -tilt);
        }
        return [lowest, highest];
    }

    // How far to either side of its middle, in degrees of yaw, the view
    // reaches at `pitch`: at its top corners looking up, its bottom ones
    // looking down.
    function halfWidth(pitch, s) {
        var depth = Math.cos((Math.abs(pitch) + s.half) * RAD) / Math.cos(s.half * RAD);
        return Math.atan2(s.a, depth) / RAD;
    }

    function fitsBox(box, hfov, aspect) {
        var r = pitchRange(box, viewShape(hfov, aspect));
        return r[0] <= r[1];
    }

    // The widest field of view, in degrees, that fits the box at some tilt
    // (a wider view fits nowhere; a narrower one fits wherever it fits).
    function widestView(box, aspect) {
        var lo = 0.01, hi = 179;
        if (fitsBox(box, hi, aspect)) return hi;
        for (var i = 0; i < 60; ++i) {
            var mid = (lo + hi) / 2;
            if (fitsBox(box, mid, aspect)) lo = mid;
            else hi = mid;
        }
        return lo;
    }

    // The view nearest `view` ({yaw, pitch, hfov}) that shows the box
    // alone: no wider than `widest` (widestView), tilted no further than
    // its edges allow at that width, turned no further than its sides allow
    // at that tilt. Also the range of pitches at that width.
    function keepInside(box, view, aspect, widest) {
        var hfov = Math.min(view.hfov, widest);
        var s = viewShape(hfov, aspect);
        var range = pitchRange(box, s);
        var pitch = Math.max(range[0], Math.min(range[1], view.pitch));
        var yaw = view.yaw, reach = hfov / 2;
        if (box.minYaw !== undefined) {
            reach = halfWidth(pitch, s);
            yaw = Math.max(box.minYaw + reach, Math.min(box.maxYaw - reach, yaw));
        }
        return {yaw: yaw, pitch: pitch, hfov: hfov, half: s.half, reach: reach, range: range};
    }

    // Pannellum's bounds under which its own limits keep the view where
    // keepInside put it (`kept`): Pannellum holds the middle of the view
    // half its vertical field of view inside its pitch bounds and half its
    // horizontal field inside its yaw bounds, at any tilt.
    function pannellumBounds(box, kept) {
        var bounds = {pitch: [kept.range[0] - kept.half, kept.range[1] + kept.half], yaw: null};
        if (box.minYaw !== undefined) {
            var inset = kept.reach - kept.hfov / 2;
            bounds.yaw = [box.minYaw + inset, box.maxYaw - inset];
        }
        return bounds;
    }

    // The box a panorama's view may show (see keepInside): its picture,
    // within the pan and tilt limits where those are narrower; null when
    // nothing is left of it.
    function viewBox(a, limits) {
        var box = {minPitch: Math.max(-90, a.vOffset - a.vaov / 2), maxPitch: Math.min(90, a.vOffset + a.vaov / 2)};
        if (limits.tiltmin !== undefined) box.minPitch = Math.max(box.minPitch, limits.tiltmin);
        if (limits.tiltmax !== undefined) box.maxPitch = Math.min(box.maxPitch, limits.tiltmax);
        if (a.haov < 359.5) {
            box.minYaw = -a.haov / 2;
            box.maxYaw = a.haov / 2;
            if (limits.panmin !== undefined) box.minYaw = Math.max(box.minYaw, limits.panmin - a.yawCentre);
            if (limits.panmax !== undefined) box.maxYaw = Math.min(box.maxYaw, limits.panmax - a.yawCentre);
            if (!(box.maxYaw - box.minYaw > 0.1)) return null;
        }
        return box.maxPitch - box.minPitch > 0.1 ? box : null;
    }

    function colourArray(hex) {
        var m = /^#?([0-9a-f]{6})$/i.exec(hex || '');
        var v = m ? parseInt(m[1], 16) : 0;
        return [(v >> 16 & 255) / 255, (v >> 8 & 255) / 255, (v & 255) / 255];
    }

    // ---- Without WebGL ----------------------------------------------------------------------
    // Pannellum draws with WebGL alone, and a browser on a machine without a
    // graphics card may have none (Chromium then offers it only when started
    // with a flag no visitor knows). Such a browser gets the picture flat
    // instead, as the equirectangular it is, in a box that scrolls over it,
    // with one line saying why the view does not turn. The box stands in for
    // Pannellum's viewer towards the page scripts (the pan areas, the tour's
    // buttons and map): a view's yaw and pitch are those of the picture
    // point in the box's middle, its field of view the degrees across the
    // box; the picture is shown at that many screen pixels a degree.

    var FLAT_NOTE = 'This browser has no WebGL: the panorama is shown flat; scroll to look around.';
    // What Pannellum shows and reports when WebGL failed (see show).
    var WEBGL_FAILED = 'This browser cannot draw the panorama with WebGL.';

    function styled(tag, className, css, parent) {
        var e = document.createElement(tag);
        e.className = className;
        e.style.cssText = css;
        if (parent) parent.appendChild(e);
        return e;
    }

    // Shows the picture of show()'s `options` flat in `container` and makes
    // `controller` drive it; `config` is the Pannellum configuration show()
    // made (start view, field of view bounds, hot spots in the picture's
    // frame). Calls options.onLoad once the picture is shown, options.onError
    // when it cannot be loaded.
    function showFlat(controller, container, options, config) {
        var a = controller.angles;
        var frame = styled('div', 'qv-flat', 'position: absolute; left: 0; top: 0; right: 0; bottom: 0; ' +
                           'display: flex; flex-direction: column; background: ' + (options.background || '#000000') +
                           ';', container);
        // Above what a tour lays over its viewer (its map, its buttons: z 5
        // to 7), which a press still reaches through the line. It wraps
        // where the viewer is too narrow for it: cut short, it would lose
        // the hint to scroll.
        var note = styled('div', 'qv-flat-note', 'flex: none; position: relative; z-index: 8; ' +
                          'pointer-events: none; padding: 2px 6px; font: 12px/16px sans-serif; color: #fff; ' +
                          'background: #333; white-space: normal; overflow-wrap: anywhere;', frame);
        note.textContent = FLAT_NOTE;
        // Flex centres a picture smaller than the box; a larger one starts at
        // the box's corner, all of it within reach of the scroll bars.
        var scroller = styled('div', 'qv-flat-scroll', 'position: relative; flex: 1 1 auto; min-height: 0; ' +
                              'display: flex; overflow: auto; cursor: grab; outline: none;', frame);
        scroller.tabIndex = 0;
        var sheet = styled('div', 'qv-flat-picture', 'position: relative; flex: none; margin: auto;', scroller);
        var picture = styled('img', 'qv-flat-image', 'display: block; width: 100%; height: 100%; ' +
                             'user-select: none; pointer-events: none;', sheet);
        picture.alt = '';
        picture.draggable = false;
        var source = picture;

        // Hot spots keep their place on the picture in shares of its size.
        (config.hotSpots || []).forEach(function (h) {
            var spot = styled('div', 'qv-flat-spot ' + (h.cssClass || ''), 'position: absolute; ' +
                              'transform: translate(-50%, -50%); z-index: 1; pointer-events: auto;', sheet);
            spot.style.left = ((h.yaw + a.haov / 2) / a.haov * 100) + '%';
            spot.style.top = ((a.vOffset + a.vaov / 2 - h.pitch) / a.vaov * 100) + '%';
            if (h.createTooltipFunc) h.createTooltipFunc(spot, h.createTooltipArgs);
        });

        var minHfov = config.minHfov || 50, maxHfov = config.maxHfov || 120;
        var hfov = Math.max(minHfov, Math.min(maxHfov, config.hfov));
        var scale = 1;  // screen pixels a degree
        // The view last asked for, while the box still stands where it was
        // put for it: scrolling is by whole pixels, a slow pan by less.
        var kept = null;
        var handlers = {};
        function fire(type) {
            (handlers[type] || []).forEach(function (f) { f(); });
        }
        function view() {
            if (kept && kept.left === scroller.scrollLeft && kept.top === scroller.scrollTop) return kept;
            var x = scroller.scrollLeft + scroller.clientWidth / 2 - sheet.offsetLeft;
            var y = scroller.scrollTop + scroller.clientHeight / 2 - sheet.offsetTop;
            return {yaw: x / scale - a.haov / 2, pitch: a.vOffset + a.vaov / 2 - y / scale};
        }
        // Scrolls the box's middle to (`yaw`, `pitch`) in Pannellum's frame,
        // as near as the picture's edges let it.
        function look(yaw, pitch) {
            var left = (yaw + a.haov / 2) * scale + sheet.offsetLeft - scroller.clientWidth / 2;
            var top = (a.vOffset + a.vaov / 2 - pitch) * scale + sheet.offsetTop - scroller.clientHeight / 2;
            var maxLeft = scroller.scrollWidth - scroller.clientWidth;
            var maxTop = scroller.scrollHeight - scroller.clientHeight;
            scroller.scrollLeft = left;
            scroller.scrollTop = top;
            kept = null;
            if (left >= 0 && left <= maxLeft && top >= 0 && top <= maxTop)
                kept = {yaw: yaw, pitch: pitch, left: scroller.scrollLeft, top: scroller.scrollTop};
        }
        function zoom(h) {
            var at = view();
            hfov = Math.max(minHfov, Math.min(maxHfov, h));
            scale = Math.max(1, scroller.clientWidth || container.clientWidth) / hfov;
            sheet.style.width = Math.round(a.haov * scale) + 'px';
            sheet.style.height = Math.round(a.vaov * scale) + 'px';
            look(at.yaw, at.pitch);
        }

        var stand = {
            getYaw: function () { return view().yaw; },
            getPitch: function () { return view().pitch; },
            getHfov: function () { return hfov; },
            setYaw: function (yaw) {
                look(yaw, view().pitch);
                return stand;
            },
            setPitch: function (pitch) {
                look(view().yaw, pitch);
                return stand;
            },
            setHfov: function (h) {
                zoom(h);
                return stand;
            },
            lookAt: function (pitch, yaw, h) {
                if (h) zoom(h);
                look(yaw, pitch);
                return stand;
            },
            // A flat picture does not spin.
            startAutoRotate: function () { return stand; },
            stopAutoRotate: function () { return stand; },
            stopMovement: function () {},
            resize: function () { zoom(hfov); },
            on: function (type, handler) {
                (handlers[type] = handlers[type] || []).push(handler);
                return stand;
            },
            destroy: function () {
                if (frame.parentNode) frame.parentNode.removeChild(frame);
            }
        };

        // The picture follows a pressed mouse, as a view does.
        scroller.addEventListener('mousedown', function (event) {
            if (event.button !== 0) return;
            fire('mousedown');
            event.preventDefault();
            scroller.focus();
            var x = event.clientX, y = event.clientY, left = scroller.scrollLeft, top = scroller.scrollTop;
            var move = function (m) {
                scroller.scrollLeft = left - (m.clientX - x);
                scroller.scrollTop = top - (m.clientY - y);
            };
            var up = function () {
                window.removeEventListener('mousemove', move);
                window.removeEventListener('mouseup', up);
            };
            window.addEventListener('mousemove', move);
            window.addEventListener('mouseup', up);
        });
        // A picture no higher than the box: the wheel scrolls it across.
        scroller.addEventListener('wheel', function (event) {
            if (scroller.scrollHeight > scroller.clientHeight || event.deltaX || event.shiftKey) return;
            event.preventDefault();
            scroller.scrollLeft += event.deltaMode === 1 ? event.deltaY * 16 : event.deltaY;
        }, {passive: false});
        scroller.addEventListener('scroll', function () { fire('animatefinished'); });

        controller.flat = true;
        controller.viewer = stand;
        controller.yaw = function () { return stand.getYaw() + a.yawCentre; };
        controller.pitch = stand.getPitch;
        controller.hfov = stand.getHfov;
        controller.lookAt = function (yaw, pitch, h) { stand.lookAt(pitch, yaw - a.yawCentre, h); };
        controller.vfov = function () { return scroller.clientHeight / scale; };
        // The full-detail picture takes the first one's place, at its size.
        controller.setDetail = function (canvas) {
            canvas.className = 'qv-flat-image';
            canvas.style.cssText = picture.style.cssText;
            sheet.replaceChild(canvas, source);
            source = canvas;
            controller.detailed = true;
        };
        controller.redraw = function () {};
        // The box as shown: a PNG data URL.
        controller.snapshot = function () {
            var shot = document.createElement('canvas');
            shot.width = scroller.clientWidth;
            shot.height = scroller.clientHeight;
            var context = shot.getContext('2d');
            context.fillStyle = options.background || '#000000';
            context.fillRect(0, 0, shot.width, shot.height);
            context.drawImage(source, sheet.offsetLeft - scroller.scrollLeft, sheet.offsetTop - scroller.scrollTop,
                              sheet.offsetWidth, sheet.offsetHeight);
            return shot.toDataURL('image/png');
        };
        controller.destroy = function () {
            controller.stopAutoPan();
            stand.destroy();
        };

        picture.onload = function () {
            zoom(hfov);
            look(config.yaw, config.pitch);
            requestAnimationFrame(function () {
                if (options.onLoad) options.onLoad(controller);
            });
        };
        picture.onerror = function () {
            if (options.onError) options.onError('The panorama cannot be loaded.');
        };
        picture.src = options.panorama;
    }

    // Shows a panorama in `container`. options:
    //   panorama: the address of the picture shown first (the preview), as
    //     pictureAddress gives it;
    //   geometry: {pwidth, pheight, x0, y0, width, height} of that picture
    //     as the parameters describe the full one (the preview is the same
    //     picture at a smaller scale);
    //   view: {yaw, pitch, hfov}; limits: {panmin, panmax, tiltmin, tiltmax,
    //     fovmin, fovmax} (any may be missing);
    //   spin: degrees per second, positive turning right (0: still);
    //   hotSpots: Pannellum hot spots with yaw and pitch in the panorama's
    //     frame; background: '#rrggbb'; onLoad: called when the first frame
    //     is drawn;
    //   photograph: true for a flat picture shown whole at its widest,
    //     the background beside it where the viewer's shape differs (a
    //     panorama's view shows nothing but the picture, see keepInside).
    // Returns the controller below.
    function show(container, options) {
        var a = pictureAngles(options.geometry);
        var limits = options.limits || {};
        var view = options.view;
        var background = colourArray(options.background || '#000000');
        var config = {
            type: 'equirectangular',
            panorama: options.panorama,
            autoLoad: true,
            showControls: false,
            compass: false,
            keyboardZoom: true,
            mouseZoom: true,
            draggable: true,
            haov: a.haov,
            vaov: a.vaov,
            vOffset: a.vOffset,
            yaw: view.yaw - a.yawCentre,
            pitch: view.pitch,
            hfov: view.hfov,
            backgroundColor: background,
            autoRotate: options.spin ? -options.spin : 0,
            autoRotateInactivityDelay: options.spin ? 4000 : -1,
            hotSpots: (options.hotSpots || []).map(function (h) {
                h.yaw -= a.yawCentre;
                return h;
            })
        };
        if (limits.fovmin > 0) config.minHfov = limits.fovmin;
        if (limits.fovmax > 0) config.maxHfov = Math.max(limits.fovmax, config.minHfov || 0);
        // The field of view's bounds in degrees (Pannellum's own, 50 and
        // 120, where the options give none).
        var fov = {min: config.minHfov || 50, max: config.maxHfov || 120};
        var box = options.photograph ? null : viewBox(a, limits);
        if (box) {
            var aspect = container.clientHeight / container.clientWidth;
            if (aspect > 0 && isFinite(aspect)) {
                var widest = widestView(box, aspect);
                config.maxHfov = Math.min(fov.max, widest);
                config.minHfov = Math.min(fov.min, config.maxHfov);
                var kept = keepInside(box, {yaw: config.yaw, pitch: config.pitch,
                                            hfov: Math.max(config.minHfov, Math.min(config.maxHfov, config.hfov))},
                                      aspect, widest);
                config.yaw = kept.yaw;
                config.pitch = kept.pitch;
                config.hfov = kept.hfov;
                var bounds = pannellumBounds(box, kept);
                config.minPitch = bounds.pitch[0];
                config.maxPitch = bounds.pitch[1];
                if (bounds.yaw) {
                    config.minYaw = bounds.yaw[0];
                    config.maxYaw = bounds.yaw[1];
                }
            } else {
                // Not laid out yet: the first frame sets the bounds.
                config.minPitch = box.minPitch;
                config.maxPitch = box.maxPitch;
                if (box.minYaw !== undefined) {
                    config.minYaw = box.minYaw;
                    config.maxYaw = box.maxYaw;
                }
            }
        } else {
            if (a.haov < 359.5) {
                config.minYaw = (limits.panmin !== undefined ? limits.panmin : -a.haov / 2) - a.yawCentre;
                config.maxYaw = (limits.panmax !== undefined ? limits.panmax : a.haov / 2) - a.yawCentre;
            }
            config.minPitch = limits.tiltmin !== undefined ? limits.tiltmin : a.vOffset - a.vaov / 2;
            config.maxPitch = limits.tiltmax !== undefined ? limits.tiltmax : a.vOffset + a.vaov / 2;
        }

        var controller = {
            angles: a,
            // The field of view's bounds in degrees: on a panorama no wider
            // than the viewer's shape lets fit on the picture.
            limits: {minHfov: config.minHfov || fov.min, maxHfov: config.maxHfov || fov.max},
            detailed: false,
            // Set when the browser has no WebGL: the picture is shown flat
            // (see showFlat).
            flat: false
        };
        addAutoPan(controller, container);
        var flat = function () {
            showFlat(controller, container, options, config);
            return controller;
        };
        if (!probeWebGL().available) return flat();
        // Pannellum says this when WebGL failed as it drew the first frame
        // (a context refused or lost, a driver error): the flat view takes
        // its place then too. Its text goes into the page as HTML.
        config.strings = {genericWebGLError: WEBGL_FAILED};
        var viewer;
        try {
            viewer = pannellum.viewer(container, config);
        } catch (e) {
            console.warn('QuorvaneViewer: Pannellum failed (' + (e && e.message ? e.message : e) + ')');
            return flat();
        }
        controller.viewer = viewer;
        // The view in the panorama's frame.
        controller.yaw = function () {
            return viewer.getYaw() + a.yawCentre;
        };
        controller.pitch = function () {
            return viewer.getPitch();
        };
        controller.hfov = function () {
            return viewer.getHfov();
        };
        controller.lookAt = function (yaw, pitch, hfov) {
            viewer.stopAutoRotate();
            viewer.lookAt(pitch, yaw - a.yawCentre, hfov, false);
        };
        // The vertical field of view of the viewer area.
        controller.vfov = function () {
            var c = container.getBoundingClientRect();
            return 2 * Math.atan(Math.tan(viewer.getHfov() * RAD / 2) * c.height / Math.max(1, c.width)) / RAD;
        };
        // Replaces the texture by the full-detail picture (a canvas of the
        // same picture, within the texture limits).
        controller.setDetail = function (canvas) {
            var renderer = viewer.getRenderer();
            renderer.init(canvas, 'equirectangular', false, a.haov * RAD, a.vaov * RAD, a.vOffset * RAD, function () {
                controller.detailed = true;
                controller.redraw();
            }, {backgroundColor: background});
        };
        controller.redraw = function () {
            viewer.getRenderer().render(viewer.getPitch() * RAD, viewer.getYaw() * RAD, viewer.getHfov() * RAD,
                                        {roll: 0});
        };
        // The viewer area as drawn at the current view: a PNG data URL.
        controller.snapshot = function () {
            return viewer.getRenderer().render(viewer.getPitch() * RAD, viewer.getYaw() * RAD, viewer.getHfov() * RAD,
                                               {roll: 0, returnImage: true});
        };
        controller.destroy = function () {
            controller.stopAutoPan();
            viewer.destroy();
        };

        // Every frame Pannellum draws goes through keepInside. Between
        // frames Pannellum moves the view (a drag, a key, the wheel, its
        // spin) and holds it within its bounds, which the previous frame
        // left: where the tilt or the viewer's shape changed since, they
        // hold it a little loosely. The frame is drawn at the kept view,
        // the bounds follow it, and so does Pannellum's own view, which it
        // reports and moves on from.
        function keepOnPicture() {
            var renderer = viewer.getRenderer(), draw = renderer.render;
            var aspect = NaN, widest = 0, correcting = false;
            renderer.render = function (pitch, yaw, hfov, params) {
                var canvas = renderer.getCanvas();
                var shape = canvas.height / canvas.width;
                if (!(shape > 0 && isFinite(shape))) return draw.apply(renderer, arguments);
                if (shape !== aspect) {
                    aspect = shape;
                    widest = widestView(box, aspect);
                    controller.limits.maxHfov = Math.min(fov.max, widest);
                    controller.limits.minHfov = Math.min(fov.min, controller.limits.maxHfov);
                    viewer.setHfovBounds([controller.limits.minHfov, controller.limits.maxHfov]);
                }
                var asked = {yaw: yaw / RAD, pitch: pitch / RAD, hfov: hfov / RAD};
                var kept = keepInside(box, asked, aspect, widest);
                var bounds = pannellumBounds(box, kept);
                viewer.setPitchBounds(bounds.pitch);
                if (bounds.yaw) viewer.setYawBounds(bounds.yaw);
                var moved = Math.abs(kept.yaw - asked.yaw) > 1e-6 || Math.abs(kept.pitch - asked.pitch) > 1e-6 ||
                            Math.abs(kept.hfov - asked.hfov) > 1e-6;
                // lookAt may draw a frame itself, which comes here again.
                if (moved && !correcting) {
                    correcting = true;
                    viewer.lookAt(kept.pitch, kept.yaw, kept.hfov, false);
                    correcting = false;
                }
                return draw.call(renderer, kept.pitch * RAD, kept.yaw * RAD, kept.hfov * RAD, params);
            };
        }

        viewer.on('load', function () {
            if (box) keepOnPicture();
            requestAnimationFrame(function () {
                if (options.onLoad) options.onLoad(controller);
            });
        });
        viewer.on('error', function (message) {
            if (message !== WEBGL_FAILED) {
                if (options.onError) options.onError(message);
                return;
            }
            console.warn('QuorvaneViewer: ' + WEBGL_FAILED);
            viewer.destroy();
            flat();
        });
        return controller;
    }

    // Gives `controller` startAutoPan(panSpeed, tiltSpeed), which turns its
    // view on at those degrees per second until the viewer is pressed or
    // the same request comes again, and stopAutoPan().
    function addAutoPan(controller, container) {
        var autoPan = null;
        function stopAutoPan() {
            if (autoPan) cancelAnimationFrame(autoPan.frame);
            autoPan = null;
        }
        controller.stopAutoPan = stopAutoPan;
        controller.startAutoPan = function (panSpeed, tiltSpeed) {
            var again = autoPan && autoPan.pan === panSpeed && autoPan.tilt === tiltSpeed;
            stopAutoPan();
            if (again) return;
            var viewer = controller.viewer;
            viewer.stopAutoRotate();
            autoPan = {pan: panSpeed, tilt: tiltSpeed, last: performance.now()};
            function step(now) {
                if (!autoPan) return;
                var dt = Math.min(0.1, (now - autoPan.last) / 1000);
                autoPan.last = now;
                if (panSpeed) viewer.setYaw(viewer.getYaw() + panSpeed * dt, false);
                if (tiltSpeed) viewer.setPitch(viewer.getPitch() + tiltSpeed * dt, false);
                autoPan.frame = requestAnimationFrame(step);
            }
            autoPan.frame = requestAnimationFrame(step);
        };
        container.addEventListener('mousedown', stopAutoPan);
        container.addEventListener('touchstart', stopAutoPan, {passive: true});
    }

    // Areas along the viewer's edges that turn the view while pressed, in
    // viewer pixels: bands [{x, y, a, b, cursor, title, action}] with the
    // box from (x, y) to (a, b) inclusive and action
    //   {pan: percent of the horizontal field, positive to the right} or
    //   {tilt: percent of the vertical field, positive upwards}, done over
    //   `ms` milliseconds, or
    //   {autoPan: [degrees per second across, degrees per second up]}.
    // The areas made, [{element, band}], for a page that moves them.
    function addEdgeAreas(controller, container, bands) {
        return bands.map(function (band) {
            var area = document.createElement('div');
            area.className = 'qv-edge';
            area.style.position = 'absolute';
            area.style.left = band.x + 'px';
            area.style.top = band.y + 'px';
            area.style.width = Math.max(1, band.a - band.x + 1) + 'px';
            area.style.height = Math.max(1, band.b - band.y + 1) + 'px';
            area.style.zIndex = 3;
            area.style.cursor = band.cursor || 'pointer';
            if (band.title) area.title = band.title;
            var act = function (event) {
                event.preventDefault();
                event.stopPropagation();
                var v = controller.viewer, action = band.action;
                if (action.autoPan) {
                    controller.startAutoPan(action.autoPan[0], action.autoPan[1]);
                } else if (action.pan) {
                    v.stopAutoRotate();
                    v.setYaw(v.getYaw() + action.pan / 100 * v.getHfov(), action.ms || 300);
                } else if (action.tilt) {
                    v.stopAutoRotate();
                    v.setPitch(v.getPitch() + action.tilt / 100 * controller.vfov(), action.ms || 300);
                }
            };
            area.addEventListener('mousedown', act);
            area.addEventListener('touchstart', act);
            container.appendChild(area);
            return {element: area, band: band};
        });
    }

    return {
        fromDisk: fromDisk,
        provide: provide,
        pictureAddress: pictureAddress,
        loadText: loadText,
        maxTextureSize: maxTextureSize,
        textureScale: textureScale,
        compose: compose,
        loadImages: loadImages,
        pictureAngles: pictureAngles,
        resolutionFov: resolutionFov,
        show: show,
        addEdgeAreas: addEdgeAreas
    };
})();

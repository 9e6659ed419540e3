// Fendrake's tour runtime: the page script of a published virtual tour.
// Both tour templates call QuorvaneTourPage(id, runtime, parameterFile); the
// runtime name tells the form the publisher wrote:
//   "QuorvaneTour.jar" (Java form): the page variables (g_numVista,
//     g_page_box, ...) with the data folder's "QuorvaneTour_applet_prms" and,
//     with a tour map, "QuorvaneTourMap_prms", in the brace syntax;
//   "QuorvaneTour.swf" (Flash form): the few page variables both forms share
//     with the XML document "QuorvaneTour_flash_prms.dat".
// Both are read into one description of the tour, which is shown with
// QuorvaneViewer (over Pannellum): the page boxes and colours, the title,
// each vista at its start view within its limits with its spin and label,
// hot spots, window-fixed shot spots, the edge pan areas, the vista bench,
// the tour map with its compasses and scan beam, the sounds and the control
// bar. Nothing here needs a Flash movie or a Java applet. The parameter
// files and the vistas' pictures are read through QuorvaneViewer: from
// their script forms ("<file>.js") when the page was opened from the disk,
// where a browser lets no script read a file; the thumbnails, hot-spot and
// map pictures and the sounds are only shown, which it allows.
//
// window.QuorvaneTour holds the running tour: the page's own scripts (and
// the tests) read its state and may call showVista.
(function () {
    'use strict';

    var RAD = Math.PI / 180;

    // ---- Small helpers ---------------------------------------------------------------------

    function num(value, fallback) {
        var n = parseFloat(value);
        return isFinite(n) ? n : fallback;
    }

    function global(name, fallback) {
        return typeof window[name] === 'undefined' ? fallback : window[name];
    }

    // "#rrggbb" of a colour written as hexadecimal digits ("ff0080", "#ff0080"),
    // null for "transparent" or nothing.
    function colour(value) {
        if (value === undefined || value === null) return null;
        var m = /^#?([0-9a-f]{1,6})$/i.exec(String(value).trim());
        if (!m) return null;
        return '#' + ('000000' + m[1].toLowerCase()).slice(-6);
    }

    // A colour with the viewer's transparency (0 opaque .. 100 clear).
    function colourWithTransparency(hex, transparency) {
        var c = colour(hex);
        if (!c) return 'transparent';
        var v = parseInt(c.slice(1), 16);
        var alpha = 1 - Math.max(0, Math.min(100, num(transparency, 0))) / 100;
        return 'rgba(' + (v >> 16 & 255) + ',' + (v >> 8 & 255) + ',' + (v & 255) + ',' + alpha.toFixed(2) + ')';
    }

    function element(tag, className, parent) {
        var e = document.createElement(tag);
        if (className) e.className = className;
        if (parent) parent.appendChild(e);
        return e;
    }

    function place(e, box) {
        e.style.position = 'absolute';
        e.style.left = box.x + 'px';
        e.style.top = box.y + 'px';
        e.style.width = box.w + 'px';
        e.style.height = box.h + 'px';
    }

    // One side of a box placed by the page's layout, once its container
    // grew from `from` to `to` pixels (full screen): a box that spans at
    // least half the container stretches with it when `stretch` is set; any
    // other keeps its distance from the side it lies nearer, or stays
    // centred when it lies about as far from both (within a tenth of the
    // container).
    function anchoredAxis(start, length, from, to, stretch) {
        if (from <= 0 || to === from) return [start, length];
        if (stretch && length >= from / 2) return [start, length + to - from];
        var before = start, after = from - (start + length);
        if (Math.abs(before - after) <= from / 10) return [start + (to - from) / 2, length];
        return [before < after ? start : start + to - from, length];
    }

    // A box {x, y, w, h} of a container of size `from` ({w, h}) in the same
    // container grown to `to`.
    function anchored(box, from, to, stretch) {
        var x = anchoredAxis(box.x, box.w, from.w, to.w, stretch);
        var y = anchoredAxis(box.y, box.h, from.h, to.h, stretch);
        return {x: x[0], y: y[0], w: x[1], h: y[1]};
    }

    function fontStyle(e, style) {
        if (!style) return;
        if (style.font) e.style.fontFamily = '"' + style.font + '", serif';
        if (style.size) e.style.fontSize = style.size + 'pt';
        e.style.fontWeight = style.bold ? 'bold' : 'normal';
        e.style.fontStyle = style.italic ? 'italic' : 'normal';
        if (style.color) e.style.color = style.color;
        if (style.background) e.style.background = colourWithTransparency(style.background, style.transparency);
    }

    // Where a published file lies for the page: names with a folder are
    // relative to the page already (the Java form), bare names lie in the
    // data folder (the Flash form keeps only the file name).
    function dataUrl(model, name) {
        if (!name) return '';
        return name.indexOf('/') >= 0 ? name : model.dataFolder + name;
    }

    // ---- The brace syntax of the Java form -----------------------------------------------------

    // "{key=value}" groups, one after another, and nested groups
    // "{name="\n ... "}": a list of {key, value} or {key, groups}.
    function parseBraceGroups(text) {
        var groups = [];
        var i = 0;
        while (i < text.length) {
            var open = text.indexOf('{', i);
            if (open < 0) break;
            var eq = text.indexOf('=', open);
            if (eq < 0) break;
            var key = text.slice(open + 1, eq);
            if (text.charAt(eq + 1) === '"' && text.charAt(eq + 2) === '\n') {
                var close = text.indexOf('\n"}', eq + 2);
                if (close < 0) close = text.length;
                groups.push({key: key, groups: parseBraceGroups(text.slice(eq + 3, close + 1))});
                i = close + 3;
            } else {
                var end = text.indexOf('}', eq);
                if (end < 0) end = text.length;
                groups.push({key: key, value: text.slice(eq + 1, end)});
                i = end + 1;
            }
        }
        return groups;
    }

    function groupMap(groups) {
        var map = {};
        groups.forEach(function (g) {
            if (!(g.key in map)) map[g.key] = g.groups || g.value;
        });
        return map;
    }

    // One hot-spot entry of the brace syntax: " x.. y.. a.. b..", then lines
    // of text ("TT'..' TS'..' ..."), picture ("p i'..'"), action ("u'..'
    // t'..'") and the icon ("Ti'..'").
    function parseBraceHotSpot(value, kind) {
        var spot = {kind: kind};
        var box = /x(-?\d+)\s+y(-?\d+)\s+a(-?\d+)\s+b(-?\d+)/.exec(value);
        if (!box) return null;
        spot.centre = [(+box[1] + +box[3]) / 2, (+box[2] + +box[4]) / 2];
        spot.size = [+box[3] - +box[1], +box[4] - +box[2]];
        var text = /TT'([^']*)' TS'(\d+)' Tf'([^']*)' TB'(\w+)' TI'(\w+)' Ts'(\d+)' Tc([0-9a-f]+) Tb([0-9a-f]+) Tt'(-?\d+)' Tw'(-?\d+)'/.exec(value);
        if (text) {
            spot.text = {
                text: text[1], show: +text[2], font: text[3], bold: text[4] === 'true', italic: text[5] === 'true',
                size: +text[6], color: colour(text[7]), background: colour(text[8]), transparency: +text[9],
                width: +text[10]
            };
        }
        var picture = /\tp i'([^']*)'/.exec(value);
        if (picture) spot.image = picture[1];
        var action = /\tu'([^']*)'(?: t'([^']*)')?/.exec(value);
        if (action) {
            var jump = /^QuorvaneTour:showNewVista\((\d+)\)$/.exec(action[1]);
            if (jump) spot.jump = +jump[1];
            else spot.link = {url: action[1], target: action[2] || '_blank'};
        }
        var icon = /Ti'(-?\d+)'/.exec(value);
        spot.icon = icon ? +icon[1] : -1;
        return spot;
    }

    // "{ghotspotN= x.. y.. a.. b.. u'QuorvaneTour:PanPc(-30,30)' s'E_RESIZE' n'Pan left 40%'}":
    // PanPc and TiltPc turn the view by a percentage of the field of view
    // in the window's directions, across to the right and down ("Pan
    // down" is TiltPc(20,..)), over the second number's hundredths of a
    // second; the tip is shown as written.
    function parseEdgeArea(value) {
        var m = /x(-?\d+)\s+y(-?\d+)\s+a(-?\d+)\s+b(-?\d+)\s+u'QuorvaneTour:(Pan|Tilt)Pc\((-?\d+),(\d+)\)'(?:\s+s'(\w+)')?(?:\s+n'([^']*)')?/.exec(value);
        if (!m) return null;
        var action = {ms: +m[7] * 10};
        // The viewer's tilt grows upwards.
        if (m[5] === 'Pan') action.pan = +m[6];
        else action.tilt = -m[6];
        return {
            x: +m[1], y: +m[2], a: +m[3], b: +m[4], action: action,
            cursor: m[8] ? m[8].toLowerCase().replace('_', '-') : 'pointer', title: m[9] || ''
        };
    }

    function roiList(map) {
        var rois = [];
        for (var k = 0; ('roi' + k) in map; ++k) {
            var m = /i'([^']*)'\s+x(-?\d+)\s+y(-?\d+)/.exec(map['roi' + k]);
            if (m) rois.push({file: m[1], x: +m[2], y: +m[3]});
        }
        return rois;
    }

    function braceStyle(map, prefix) {
        if (!((prefix + 'FontName') in map)) return null;
        return {
            font: map[prefix + 'FontName'], bold: map[prefix + 'FontBold'] === 'true',
            italic: map[prefix + 'FontItalic'] === 'true', size: num(map[prefix + 'FontSize'], 10),
            color: colour(map[prefix + 'TextColor']), background: colour(map[prefix + 'BgColor']),
            transparency: num(map[prefix + 'BgTransparency'], 0)
        };
    }

    function javaVista(index, pano, applets) {
        var v = {index: index, hotSpots: []};
        var inits = /startApplet\((\d+)\)/.exec(pano.inits || '');
        if (inits) {
            // A photograph: its pictures are in the applet group.
            var applet = applets['applet' + inits[1]] || {};
            var hfov = num(applet.fov, 60);
            v.flat = true;
            v.file = applet.file;
            v.rois = roiList(applet);
            v.width = num(applet.vwidth, 1);
            v.height = num(applet.vheight, 1);
            v.hfov = hfov;
        } else {
            v.file = pano.file;
            v.rois = roiList(pano);
            v.width = num(pano.wdFile, 1);
            v.height = num(pano.htFile, 1);
            v.geometry = {
                pwidth: num(pano.pwidth, v.width), pheight: num(pano.pheight, v.height),
                x0: num(pano.x0File, 0), y0: num(pano.y0File, 0), width: v.width, height: v.height
            };
            v.view = {yaw: num(pano.pan, 0), pitch: num(pano.tilt, 0), hfov: num(pano.fov, 60)};
            v.limits = {
                panmin: num(pano.panmin, undefined), panmax: num(pano.panmax, undefined),
                tiltmin: num(pano.tiltmin, undefined), tiltmax: num(pano.tiltmax, undefined),
                fovmin: num(pano.fovmin, undefined), fovmax: num(pano.fovmax, undefined)
            };
            // "auto" is the spin in radians per second.
            v.spin = num(pano.auto, 0) / RAD;
        }
        v.label = (pano.vistaLabel || '').trim();
        v.showLabel = pano.isShowVistaLabel0 === 'true' && v.label !== '';
        v.legend = pano.vistaLegend || '';
        for (var k = 0; ('hotspot' + k) in pano; ++k) {
            var dynamicSpot = parseBraceHotSpot(pano['hotspot' + k], 'dynamic');
            if (dynamicSpot) v.hotSpots.push(dynamicSpot);
        }
        for (k = 0; ('shotspot' + k) in pano; ++k) {
            var staticSpot = parseBraceHotSpot(pano['shotspot' + k], 'static');
            if (staticSpot) v.hotSpots.push(staticSpot);
        }
        return v;
    }

    function javaBox(array) {
        if (!array || array.length < 4) return null;
        return {x: +array[0], y: +array[1], w: +array[2], h: +array[3], color: colour(array[4])};
    }

    function readJavaForm(model) {
        var prmFile = model.dataFolder + global('g_appletPrmFile', 'QuorvaneTour_applet_prms');
        var loads = [QuorvaneViewer.loadText(prmFile)];
        if (global('g_isTourMap', false)) loads.push(QuorvaneViewer.loadText(model.dataFolder + global('g_tourMapPrmFile', 'QuorvaneTourMap_prms')));
        return Promise.all(loads).then(function (texts) {
            var map = groupMap(parseBraceGroups(texts[0]));
            var count = num(global('g_numVista', map.numVista), 0);
            var applets = mapApplets(map);
            for (var i = 0; i < count; ++i) model.vistas.push(javaVista(i, groupMap(map['pano' + i] || []), applets));
            model.labelStyle = braceStyle(map, 'vistaLabel');
            if (model.labelStyle) model.labelStyle.durationMs = num(map.vistaLabelDurationMs, 10000);
            model.legendStyle = braceStyle(map, 'vistaLegend');
            for (var g = 0; ('ghotspot' + g) in map; ++g) {
                var area = parseEdgeArea(map['ghotspot' + g]);
                if (area) model.edgeAreas.push(area);
            }
            model.boxes.page = javaBox(global('g_page_box'));
            model.boxes.title = javaBox(global('g_title_box'));
            model.boxes.viewer = javaBox(global('g_viewer_box'));
            model.boxes.control = javaBox(global('g_tourControl_box'));
            model.boxes.bench = javaBox(global('g_vistaBench_box'));
            model.boxes.map = javaBox(global('g_tourmap_box'));
            model.spinSpeed = num(global('g_spinSpeed'), 0);
            model.timesMs = global('g_vistaTimeMs', []);
            model.benchShown = global('g_isVistaBench', false);
            model.thumbnails = global('g_fileThumbnails', []).map(function (n) { return dataUrl(model, n); });
            model.labels = global('g_vistaLabels', []);
            var layout = global('g_layoutThumbnails', [48, 32, 8, 8, 8, 19, 3]);
            model.thumbLayout = {w: layout[0], h: layout[1], marginX: layout[4], heightLabel: layout[5], marginY: layout[6]};
            model.buttonBg = global('g_buttonBgColor', []).map(colour);
            model.buttonText = global('g_buttonTextColor', []).map(colour);
            model.titleShown = global('g_isTitle', false);
            model.labelInViewer = num(global('g_vistaLabelInViewerFlag'), 0);
            model.legendInViewer = num(global('g_vistaLegendInViewerFlag'), 0);
            model.mapShown = global('g_isTourMap', false) && texts.length > 1;
            if (model.mapShown) readBraceTourMap(model, groupMap(parseBraceGroups(texts[1])));
        });
    }

    function mapApplets(map) {
        var applets = {};
        Object.keys(map).forEach(function (key) {
            if (/^applet\d+$/.test(key)) applets[key] = groupMap(map[key]);
        });
        return applets;
    }

    function readBraceTourMap(model, map) {
        var tourMap = mapLook(function (key) { return map[key]; });
        var numMap = num(map.numMap, 0), numVista = num(map.numVista, 0);
        for (var j = 0; j < numMap; ++j) {
            var m = groupMap(map['map' + j] || []);
            var entry = {image: m.mapImage, label: m.mapLabel || '', compasses: []};
            for (var v = 0; v < numVista; ++v) {
                var c = groupMap(map['compass' + (v + j * numVista)] || []);
                entry.compasses.push({
                    vista: v, valid: c.isValid === '1', x: num(c.x, 0), y: num(c.y, 0), a0: num(c.a0, 0),
                    u0: num(c.uView0, 0), label: c.label || ''
                });
            }
            tourMap.maps.push(entry);
        }
        model.tourMap = tourMap;
    }

    // The look of the tour map, by key in either form.
    function mapLook(get) {
        var style = {
            font: get('vistaLabelFontName'), bold: get('vistaLabelFontBold') === 'true',
            italic: get('vistaLabelFontItalic') === 'true', size: num(get('vistaLabelFontSize'), 8)
        };
        return {
            maps: [],
            background: colour(get('mapBgColor')),
            icon: [colour(get('compassIconColor')), colour(get('compassIconColorActive')),
                   colour(get('compassIconColorMouseOver'))],
            iconTransparency: num(get('compassIconTransparency'), 50),
            showLabel: num(get('showVistaLabel'), 0),
            labelStyle: style,
            labelText: [colour(get('vistaLabelTextColor')), colour(get('vistaLabelTextColorActive')),
                        colour(get('vistaLabelTextColorMouseOver'))],
            labelBg: [colour(get('vistaLabelBgColor')), colour(get('vistaLabelBgColorActive')),
                      colour(get('vistaLabelBgColorMouseOver'))],
            labelTransparency: num(get('vistaLabelBgTransparency'), 0),
            beam: {
                length: num(get('scanBeamLen'), 100), transparency: num(get('scanBeamTransparency'), 50),
                color: colour(get('scanBeamColor')), line: colour(get('scanBeamLineColor'))
            }
        };
    }

    // ---- The XML document of the Flash form ------------------------------------------------------

    function child(parent, name) {
        if (!parent) return null;
        for (var c = parent.firstElementChild; c; c = c.nextElementSibling)
            if (c.nodeName === name) return c;
        return null;
    }

    function children(parent, name) {
        var list = [];
        if (!parent) return list;
        for (var c = parent.firstElementChild; c; c = c.nextElementSibling)
            if (c.nodeName === name) list.push(c);
        return list;
    }

    function text(parent, name, fallback) {
        var c = child(parent, name);
        return c ? c.textContent : fallback;
    }

    function xmlBox(e) {
        if (!e) return null;
        var x = e.getAttribute('left'), y = e.getAttribute('top');
        return {
            x: x === null ? 0 : +x, y: y === null ? 0 : +y, w: num(e.getAttribute('width'), 0),
            h: num(e.getAttribute('height'), 0), color: colour(e.getAttribute('color'))
        };
    }

    function listById(list, name) {
        var values = [];
        children(list, name).forEach(function (e) {
            values[num(e.getAttribute('id'), values.length)] = e.textContent;
        });
        return values;
    }

    function xmlStyle(parent, prefix) {
        if (!child(parent, prefix + 'FontName')) return null;
        return {
            font: text(parent, prefix + 'FontName'), bold: text(parent, prefix + 'FontBold') === 'true',
            italic: text(parent, prefix + 'FontItalic') === 'true', size: num(text(parent, prefix + 'FontSize'), 10),
            color: colour(text(parent, prefix + 'TextColor')), background: colour(text(parent, prefix + 'BgColor')),
            transparency: num(text(parent, prefix + 'BgTransparency'), 0)
        };
    }

    // A shot spot's centre along one side of the viewer: "s" and pixels from
    // its start, "e" and pixels from its end less one, or a fraction.
    function shotspotCoordinate(value, size) {
        var m = /^([se])(-?\d+)$/.exec(value || '');
        if (m) return m[1] === 's' ? +m[2] : size - +m[2] - 1;
        return num(value, 0.5) * size;
    }

    function xmlHotSpot(e, kind, viewerBox) {
        var spot = {kind: kind};
        if (kind === 'dynamic') {
            var l = num(e.getAttribute('left'), 0), t = num(e.getAttribute('top'), 0);
            var r = num(e.getAttribute('right'), 0), b = num(e.getAttribute('bottom'), 0);
            spot.centre = [(l + r) / 2, (t + b) / 2];
            spot.size = [r - l, b - t];
        } else {
            spot.centre = [shotspotCoordinate(e.getAttribute('x'), viewerBox.w),
                           shotspotCoordinate(e.getAttribute('y'), viewerBox.h)];
            spot.size = [num(e.getAttribute('w'), 21) - 1, num(e.getAttribute('h'), 21) - 1];
        }
        var t = child(e, 'text');
        if (t) {
            spot.text = {
                text: t.getAttribute('text') || '', show: num(t.getAttribute('showType'), 0),
                font: t.getAttribute('font'), bold: t.getAttribute('bold') === 'true',
                italic: t.getAttribute('italic') === 'true', size: num(t.getAttribute('size'), 8),
                color: colour(t.getAttribute('color')), background: colour(t.getAttribute('bgColor')),
                transparency: num(t.getAttribute('transparency'), 0), width: num(t.getAttribute('width'), 0)
            };
        }
        var image = text(e, 'image');
        if (image) spot.image = image;
        var jump = text(e, 'toVista');
        if (jump !== undefined) spot.jump = num(jump, -1);
        var url = child(e, 'toUrl');
        if (url) spot.link = {url: url.textContent, target: url.getAttribute('win') || '_blank'};
        spot.icon = num(text(e, 'icon'), -1);
        return spot;
    }

    function xmlVista(pano, viewerBox) {
        var v = {index: num(pano.getAttribute('id'), 0), hotSpots: []};
        var type = num(pano.getAttribute('vistaType'), 0);
        v.file = text(pano, 'file');
        v.rois = children(child(pano, 'roi_list'), 'roi').map(function (r) {
            return {file: r.getAttribute('file'), x: num(r.getAttribute('x'), 0), y: num(r.getAttribute('y'), 0)};
        });
        if (type === 1 || type === 2) {
            v.flat = true;
            v.width = num(text(pano, 'vwidth'), 1);
            v.height = num(text(pano, 'vheight'), 1);
            v.hfov = num(text(pano, 'hfov'), 2.4);
        } else {
            v.width = num(text(pano, 'wdFile'), 1);
            v.height = num(text(pano, 'htFile'), 1);
            v.geometry = {
                pwidth: num(text(pano, 'pwidth'), v.width), pheight: num(text(pano, 'pheight'), v.height),
                x0: num(text(pano, 'x0File'), 0), y0: num(text(pano, 'y0File'), 0), width: v.width, height: v.height
            };
            v.view = {yaw: num(text(pano, 'pan'), 0), pitch: num(text(pano, 'tilt'), 0), hfov: num(text(pano, 'fov'), 60)};
            v.limits = {
                panmin: num(text(pano, 'panmin'), undefined), panmax: num(text(pano, 'panmax'), undefined),
                tiltmin: num(text(pano, 'tiltmin'), undefined), tiltmax: num(text(pano, 'tiltmax'), undefined),
                fovmin: num(text(pano, 'fovmin'), undefined), fovmax: num(text(pano, 'fovmax'), undefined)
            };
            v.spin = num(text(pano, 'auto'), 0) / RAD;
        }
        v.label = (text(pano, 'vistaLabel', '') || '').trim();
        v.showLabel = text(pano, 'isShowVistaLabel0') === 'true' && v.label !== '';
        v.legend = text(pano, 'vistaLegend', '');
        children(child(pano, 'hotspot_list'), 'hotspot').forEach(function (e) {
            v.hotSpots.push(xmlHotSpot(e, 'dynamic', viewerBox));
        });
        children(child(pano, 'shotspot_list'), 'shotspot').forEach(function (e) {
            v.hotSpots.push(xmlHotSpot(e, 'static', viewerBox));
        });
        return v;
    }

    function readFlashForm(model, parameterFile) {
        return QuorvaneViewer.loadText(parameterFile).then(function (xml) {
            var doc = new DOMParser().parseFromString(xml, 'text/xml');
            var root = doc.documentElement;
            if (!root || root.nodeName !== 'QuorvaneTour') throw new Error(parameterFile + ' is not a tour document');
            var fw = child(root, 'framework'), viewer = child(root, 'viewer'), tm = child(root, 'tourmap');
            model.boxes.page = xmlBox(child(fw, 'page_box'));
            model.boxes.title = xmlBox(child(fw, 'title_box'));
            model.boxes.viewer = xmlBox(child(fw, 'viewer_box'));
            model.boxes.control = xmlBox(child(fw, 'tourControl_box'));
            var bench = child(fw, 'vistaBench_box');
            model.boxes.bench = xmlBox(bench);
            if (bench && model.boxes.bench) {
                model.boxes.bench.color = colour(bench.getAttribute('color'));
                model.boxes.bench.transparency = num(bench.getAttribute('transparency'), 0);
            }
            var mapBox = child(fw, 'tourmap_box');
            model.boxes.map = xmlBox(mapBox);
            model.spinSpeed = num(text(fw, 'spinSpeed'), 0);
            model.timesMs = listById(child(fw, 'vistaTimeMs_list'), 'vistaTimeMs').map(function (t) { return num(t, 0); });
            model.benchShown = text(fw, 'isVistaBench') === 'true';
            model.thumbnails = listById(child(fw, 'fileThumbnail_list'), 'fileThumbnail').map(function (n) {
                return dataUrl(model, n);
            });
            model.labels = listById(child(fw, 'vistaLabel_list'), 'vistaLabel');
            var layout = child(fw, 'layoutThumbnails');
            if (layout) {
                model.thumbLayout = {
                    w: num(layout.getAttribute('width'), 48), h: num(layout.getAttribute('height'), 32),
                    marginX: num(layout.getAttribute('marginX'), 8), marginY: num(layout.getAttribute('marginY'), 3),
                    heightLabel: num(layout.getAttribute('heightLabel'), 19)
                };
            }
            ['buttonBgColor', 'buttonTextColor'].forEach(function (name) {
                var e = child(fw, name);
                model[name === 'buttonBgColor' ? 'buttonBg' : 'buttonText'] = e ? ['off', 'over', 'click', 'active'].map(function (a) {
                    return colour(e.getAttribute(a));
                }) : [];
            });
            model.titleShown = text(fw, 'isTitle') === 'true';
            model.labelInViewer = num(text(fw, 'vistaLabelInViewerFlag'), 0);
            model.legendInViewer = num(text(fw, 'vistaLegendInViewerFlag'), 0);
            model.labelStyle = xmlStyle(viewer, 'vistaLabel');
            if (model.labelStyle) model.labelStyle.durationMs = num(text(viewer, 'vistaLabelDurationMs'), 10000);
            model.legendStyle = xmlStyle(viewer, 'vistaLegend');
            var viewerBox = model.boxes.viewer || model.boxes.page || {w: 640, h: 480};
            children(child(viewer, 'pano_list'), 'pano').forEach(function (pano) {
                var v = xmlVista(pano, viewerBox);
                model.vistas[v.index] = v;
            });
            model.mapShown = text(fw, 'isTourMap') === 'true';
            if (model.mapShown && tm) {
                var tourMap = mapLook(function (key) { return text(tm, key); });
                var numVista = num(text(tm, 'numVista'), model.vistas.length);
                children(child(tm, 'map_list'), 'map').forEach(function (m) {
                    var entry = {image: text(m, 'mapImage'), label: text(m, 'mapLabel', ''), compasses: []};
                    children(child(m, 'compass_list'), 'compass').forEach(function (c) {
                        entry.compasses.push({
                            vista: num(c.getAttribute('id'), 0), valid: c.getAttribute('isValid') === '1',
                            x: num(c.getAttribute('x'), 0), y: num(c.getAttribute('y'), 0), a0: num(text(c, 'a0'), 0),
                            u0: num(text(c, 'u0'), 0), label: text(c, 'label', '')
                        });
                    });
                    entry.compasses.length = Math.min(entry.compasses.length, numVista);
                    tourMap.maps.push(entry);
                });
                model.tourMap = tourMap;
            }
        });
    }

    // ---- Showing the tour ---------------------------------------------------------------------

    var ICON_GLYPHS = ['\u25B2', '\u25B6', '\u25BC', '\u25C0', '\u25CF', '\u25A0', '\u25C6', 'i', '\u2605', '+',
                       '\u25C9', '\u2709', '\u2302', '?'];

    // The layers, bottom to top: the panorama with its own hot spots; the
    // title; the control bar, the vista bench and the tour map (z 5); the
    // window-fixed hot spots with their pictures, the vista's label and
    // legend (z 6); the edge pan areas (z 7), which the parameters lay along
    // the viewer's edges across whatever lies there; a failure note (z 9).
    var STYLE = [
        '.qt-page { position: relative; overflow: hidden; font-family: sans-serif; }',
        '.qt-viewer { position: absolute; overflow: hidden; background: #000; }',
        '.qt-title { position: absolute; display: flex; align-items: center; justify-content: center; z-index: 4; pointer-events: none; }',
        '.qt-controls { position: absolute; display: grid; grid-template-columns: 1fr 1fr; gap: 4px; padding: 4px; box-sizing: border-box; z-index: 5; }',
        '.qt-controls button { border: 1px solid rgba(0,0,0,0.3); border-radius: 4px; font-size: 14px; cursor: pointer; }',
        '.qt-bench { position: absolute; display: flex; align-items: flex-start; overflow-x: auto; overflow-y: hidden; z-index: 5; }',
        '.qt-thumb { flex: none; text-align: center; cursor: pointer; border: 2px solid transparent; border-radius: 3px; font-size: 10px; overflow: hidden; }',
        '.qt-thumb img { display: block; margin: 0 auto; }',
        // One line of the label's height: a longer label ends in an ellipsis
        // (its whole text is the tool tip).
        '.qt-thumb-label { box-sizing: border-box; padding: 0 2px; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; font-family: sans-serif; }',
        '.qt-map { position: absolute; overflow: hidden; z-index: 5; }',
        '.qt-map img { position: absolute; }',
        '.qt-map svg { position: absolute; left: 0; top: 0; }',
        '.qt-map-tabs { position: absolute; right: 2px; top: 2px; z-index: 2; }',
        '.qt-map-tabs button { font-size: 10px; }',
        '.qt-compass { cursor: pointer; }',
        '.qt-compass-label { font-size: 10px; pointer-events: none; }',
        '.qt-hs { width: 20px; height: 20px; cursor: pointer; }',
        '.qt-hs .qt-icon, .qt-shot .qt-icon { display: flex; align-items: center; justify-content: center; width: 100%; height: 100%; border-radius: 50%; background: rgba(255,255,255,0.8); color: #203080; font: bold 13px sans-serif; box-shadow: 0 0 3px #000; }',
        '.qt-hs .qt-picture, .qt-shot .qt-picture { display: block; }',
        '.qt-hs-text { position: absolute; left: 50%; bottom: 100%; transform: translateX(-50%); margin-bottom: 4px; padding: 3px 6px; white-space: pre-wrap; visibility: hidden; z-index: 6; }',
        '.qt-hs-text.qt-open, .qt-hs-hover:hover .qt-hs-text { visibility: visible; }',
        '.qt-shot { position: absolute; z-index: 6; cursor: pointer; }',
        '.qt-label { position: absolute; left: 8px; top: 8px; padding: 3px 8px; z-index: 6; pointer-events: none; }',
        '.qt-legend { position: absolute; left: 8px; right: 8px; bottom: 8px; padding: 3px 8px; z-index: 6; pointer-events: none; text-align: center; }',
        '.qt-error { position: absolute; left: 10px; top: 10px; right: 10px; color: #fff; background: #a00; padding: 6px; z-index: 9; }'
    ].join('\n');

    function addStyle() {
        if (document.getElementById('qt-style')) return;
        var style = element('style');
        style.id = 'qt-style';
        style.textContent = STYLE;
        document.head.appendChild(style);
    }

    function Tour(box, model) {
        this.box = box;
        this.model = model;
        this.vista = -1;
        this.ready = false;     // the first frame of the first vista is drawn
        this.detail = false;    // the shown vista has its full-detail texture
        this.firstFrameMs = 0;  // from the page's start to that first frame
        this.detailMs = 0;      // from the page's start to the first vista's full detail
        this.errors = [];
        this.controller = null;
        this.startView = null;
        this.playing = false;
        this.soundOn = true;
        this.spinOn = true;
        this.pinned = [];        // page elements kept at their layout boxes
        this.overlayPinned = []; // the shown vista's elements over the viewer
        this.shotSpots = [];     // the shown vista's window-fixed hot spots
    }

    Tour.prototype.fail = function (message) {
        this.errors.push(String(message));
        var note = element('div', 'qt-error', this.viewerBox || this.box);
        note.textContent = 'The tour cannot be shown: ' + message;
    };

    Tour.prototype.build = function () {
        var self = this, m = this.model, boxes = m.boxes;
        var page = boxes.page || {x: 3, y: 3, w: 640, h: 480};
        this.box.classList.add('qt-page');
        place(this.box, page);
        this.box.style.position = 'relative';
        this.box.style.background = page.color || '#ffffff';
        this.pagePart = {w: page.w, h: page.h};

        var viewerBox = boxes.viewer || {x: 0, y: 0, w: page.w, h: page.h};
        this.viewerPart = {x: viewerBox.x, y: viewerBox.y, w: viewerBox.w, h: viewerBox.h};
        this.viewerBox = this.pin(element('div', 'qt-viewer', this.box), this.viewerPart, 'page', true);
        // Pannellum draws into its own child, so that the overlays of the
        // vista (shot spots, label, edge areas) survive a change of vista.
        this.panoBox = this.pin(element('div', 'qt-pano', this.viewerBox), {x: 0, y: 0, w: viewerBox.w, h: viewerBox.h},
                                'viewer', true);
        this.overlay = element('div', 'qt-overlay', this.viewerBox);

        if (m.titleShown && boxes.title) this.buildTitle(boxes.title);
        if (boxes.control && boxes.control.w > 0) this.buildControls(boxes.control);
        if (m.benchShown && boxes.bench && boxes.bench.w > 0) this.buildBench(boxes.bench);
        if (m.mapShown && m.tourMap && m.tourMap.maps.length && boxes.map && boxes.map.w > 0) this.buildMap(boxes.map);
        this.buildSounds();
        // Full screen gives the page the screen: the viewer grows with it.
        document.addEventListener('fullscreenchange', function () { self.layout(); });
        window.addEventListener('resize', function () {
            if (document.fullscreenElement === self.box) self.layout();
        });
    };

    // The page's size now: its layout's, or the screen's in full screen;
    // and the viewer's box in it.
    Tour.prototype.currentSize = function () {
        var page = this.pagePart;
        if (document.fullscreenElement === this.box && this.box.clientWidth > 0)
            page = {w: this.box.clientWidth, h: this.box.clientHeight};
        var viewer = anchored(this.viewerPart, this.pagePart, page, true);
        return {page: page, viewer: {w: viewer.w, h: viewer.h}};
    };

    // Places `e` at `box` of the page ('page') or of the viewer ('viewer')
    // and keeps it there through changes of size; `stretch` lets a box that
    // spans half its container grow with it.
    Tour.prototype.pin = function (e, box, within, stretch, list) {
        var entry = {element: e, box: box, within: within, stretch: !!stretch};
        (list || this.pinned).push(entry);
        this.placePinned(entry, this.currentSize());
        return e;
    };

    Tour.prototype.placePinned = function (entry, size) {
        var viewer = entry.within === 'viewer';
        place(entry.element, anchored(entry.box, viewer ? this.viewerPart : this.pagePart, viewer ? size.viewer : size.page,
                                      entry.stretch));
    };

    // A window-fixed hot spot: centred on its point (which keeps its
    // distance from the viewer's nearer sides as the viewer changes size),
    // and moved inside the viewer where it would stick out of it.
    Tour.prototype.placeShot = function (shot, size) {
        var viewer = (size || this.currentSize()).viewer;
        var c = anchored({x: shot.centre[0], y: shot.centre[1], w: 0, h: 0}, this.viewerPart, viewer, false);
        var w = shot.element.offsetWidth, h = shot.element.offsetHeight;
        shot.element.style.left = Math.max(0, Math.min(viewer.w - w, c.x - w / 2)) + 'px';
        shot.element.style.top = Math.max(0, Math.min(viewer.h - h, c.y - h / 2)) + 'px';
    };

    Tour.prototype.layout = function () {
        var self = this, size = this.currentSize();
        this.pinned.concat(this.overlayPinned).forEach(function (entry) { self.placePinned(entry, size); });
        this.shotSpots.forEach(function (shot) { self.placeShot(shot, size); });
        if (this.controller) this.controller.viewer.resize();
        this.updateMap();
    };

    Tour.prototype.buildTitle = function (box) {
        var t = global('g_title_text', []);
        var title = this.pin(element('div', 'qt-title', this.box), box, 'page');
        title.textContent = t[0] || '';
        fontStyle(title, {font: t[1], bold: t[2] === 'bold', italic: t[3] === 'italic', size: t[4], color: colour(t[5])});
    };

    Tour.prototype.buttonColours = function (e, state) {
        var bg = this.model.buttonBg[state] || this.model.buttonBg[0];
        var fg = this.model.buttonText[state] || this.model.buttonText[0];
        if (bg) e.style.background = bg;
        if (fg) e.style.color = fg;
    };

    Tour.prototype.makeButton = function (parent, label, title, action) {
        var self = this;
        var b = element('button', '', parent);
        b.type = 'button';
        b.textContent = label;
        b.title = title;
        b.setAttribute('data-action', title);
        this.buttonColours(b, 0);
        b.addEventListener('mouseenter', function () { self.buttonColours(b, b.qtActive ? 3 : 1); });
        b.addEventListener('mouseleave', function () { self.buttonColours(b, b.qtActive ? 3 : 0); });
        b.addEventListener('mousedown', function () { self.buttonColours(b, 2); });
        b.addEventListener('click', function () {
            self.audioUnlock();
            action(b);
            self.buttonColours(b, b.qtActive ? 3 : 1);
        });
        return b;
    };

    Tour.prototype.buildControls = function (box) {
        var self = this;
        var bar = this.pin(element('div', 'qt-controls', this.box), box, 'page');
        if (box.color) bar.style.background = box.color;
        var count = this.model.vistas.length;
        this.makeButton(bar, '\u25C0', 'Previous vista', function () { self.showVista((self.vista + count - 1) % count); });
        this.makeButton(bar, '\u25B6', 'Next vista', function () { self.showVista((self.vista + 1) % count); });
        this.makeButton(bar, '+', 'Zoom in', function () { self.zoom(1 / 1.25); });
        this.makeButton(bar, '\u2212', 'Zoom out', function () { self.zoom(1.25); });
        this.makeButton(bar, '\u27F3', 'Spin', function (b) {
            self.spinOn = !self.spinOn;
            b.qtActive = !self.spinOn;
            self.applySpin();
        });
        this.makeButton(bar, '\u266A', 'Sound', function (b) {
            self.soundOn = !self.soundOn;
            b.qtActive = !self.soundOn;
            self.playSounds();
        });
        this.makeButton(bar, '\u25B7\u25B7', 'Play tour', function (b) {
            self.playing = !self.playing;
            b.qtActive = self.playing;
            self.schedulePlay();
        });
        this.makeButton(bar, '\u2922', 'Full screen', function () {
            // A browser may refuse (a page in a frame, a window without
            // focus): the page then stays as it is.
            var refused = function () {};
            if (document.fullscreenElement) document.exitFullscreen().catch(refused);
            else if (self.box.requestFullscreen) self.box.requestFullscreen().catch(refused);
        });
    };

    Tour.prototype.zoom = function (factor) {
        var v = this.controller && this.controller.viewer;
        if (v) v.setHfov(v.getHfov() * factor, 300);
    };

    Tour.prototype.applySpin = function () {
        var c = this.controller, v = this.model.vistas[this.vista];
        if (!c || !v) return;
        if (this.spinOn && v.spin) {
            c.viewer.startAutoRotate(-v.spin, c.viewer.getPitch());
        } else {
            // Stopped where it is, without Pannellum's coasting.
            c.viewer.stopAutoRotate();
            c.viewer.stopMovement();
        }
    };

    Tour.prototype.buildBench = function (box) {
        var self = this, m = this.model, layout = m.thumbLayout || {w: 48, h: 32, marginX: 8, marginY: 3, heightLabel: 19};
        var bench = this.pin(element('div', 'qt-bench', this.box), box, 'page');
        if (box.color) bench.style.background = colourWithTransparency(box.color, box.transparency || 0);
        this.thumbs = m.vistas.map(function (v, i) {
            var t = element('div', 'qt-thumb', bench);
            t.setAttribute('data-vista', i);
            t.style.margin = layout.marginY + 'px ' + (layout.marginX / 2) + 'px';
            t.style.width = layout.w + 'px';
            self.buttonColours(t, 0);
            var img = element('img', '', t);
            img.width = layout.w;
            img.height = layout.h;
            img.alt = '';
            if (m.thumbnails[i]) img.src = m.thumbnails[i];
            var label = element('div', 'qt-thumb-label', t);
            label.style.height = layout.heightLabel + 'px';
            label.style.lineHeight = layout.heightLabel + 'px';
            label.style.fontSize = Math.max(6, Math.min(11, layout.heightLabel - 6)) + 'px';
            label.textContent = m.labels[i] || v.label || String(i + 1);
            label.title = label.textContent;
            t.addEventListener('mouseenter', function () { self.buttonColours(t, i === self.vista ? 3 : 1); });
            t.addEventListener('mouseleave', function () { self.buttonColours(t, i === self.vista ? 3 : 0); });
            t.addEventListener('click', function () {
                self.audioUnlock();
                self.showVista(i);
            });
            return t;
        });
    };

    Tour.prototype.buildMap = function (box) {
        var self = this, tm = this.model.tourMap;
        var panel = this.pin(element('div', 'qt-map', this.box), box, 'page');
        panel.style.background = tm.background || 'transparent';
        this.mapPanel = panel;
        this.mapBox = box;
        if (tm.maps.length > 1) {
            var tabs = element('div', 'qt-map-tabs', panel);
            tm.maps.forEach(function (map, j) {
                var b = element('button', '', tabs);
                b.type = 'button';
                b.textContent = map.label || String(j + 1);
                b.addEventListener('click', function () { self.showMap(j); });
            });
        }
        this.mapIndex = -1;
    };

    // Shows map j: its picture fitted into the box and a compass per vista.
    Tour.prototype.showMap = function (j) {
        var self = this, tm = this.model.tourMap, map = tm.maps[j];
        if (!map || j === this.mapIndex) return;
        this.mapIndex = j;
        var panel = this.mapPanel;
        Array.prototype.slice.call(panel.querySelectorAll('img, svg')).forEach(function (e) { panel.removeChild(e); });
        var img = element('img', '', panel);
        img.alt = map.label;
        var svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
        svg.setAttribute('width', this.mapBox.w);
        svg.setAttribute('height', this.mapBox.h);
        panel.appendChild(svg);
        this.mapSvg = svg;
        this.compassMarks = [];
        img.onload = function () {
            var s = Math.min(self.mapBox.w / img.naturalWidth, self.mapBox.h / img.naturalHeight);
            var ox = (self.mapBox.w - img.naturalWidth * s) / 2, oy = (self.mapBox.h - img.naturalHeight * s) / 2;
            img.style.left = ox + 'px';
            img.style.top = oy + 'px';
            img.style.width = img.naturalWidth * s + 'px';
            img.style.height = img.naturalHeight * s + 'px';
            self.drawCompasses(map, s, ox, oy);
        };
        img.src = dataUrl(this.model, map.image);
    };

    Tour.prototype.drawCompasses = function (map, s, ox, oy) {
        var self = this, tm = this.model.tourMap, svg = this.mapSvg, ns = 'http://www.w3.org/2000/svg';
        var beam = document.createElementNS(ns, 'path');
        beam.setAttribute('class', 'qt-beam');
        beam.setAttribute('fill', colourWithTransparency(tm.beam.color, tm.beam.transparency));
        beam.setAttribute('stroke', tm.beam.line || 'none');
        svg.appendChild(beam);
        this.beam = beam;
        map.compasses.forEach(function (c) {
            if (!c.valid) return;
            var g = document.createElementNS(ns, 'g');
            g.setAttribute('class', 'qt-compass');
            g.setAttribute('data-vista', c.vista);
            var x = ox + c.x * s, y = oy + c.y * s;
            var dot = document.createElementNS(ns, 'circle');
            dot.setAttribute('cx', x);
            dot.setAttribute('cy', y);
            dot.setAttribute('r', 6);
            dot.setAttribute('stroke', '#000');
            dot.setAttribute('fill-opacity', 1 - tm.iconTransparency / 100);
            g.appendChild(dot);
            var label = document.createElementNS(ns, 'text');
            label.setAttribute('class', 'qt-compass-label');
            label.setAttribute('x', x + 9);
            label.setAttribute('y', y + 4);
            label.textContent = c.label;
            g.appendChild(label);
            g.addEventListener('click', function () {
                self.audioUnlock();
                self.showVista(c.vista);
            });
            g.addEventListener('mouseenter', function () { self.paintCompass(mark, 2); });
            g.addEventListener('mouseleave', function () { self.paintCompass(mark, c.vista === self.vista ? 1 : 0); });
            svg.appendChild(g);
            var mark = {compass: c, x: x, y: y, dot: dot, label: label};
            self.compassMarks.push(mark);
        });
        this.updateMap();
    };

    Tour.prototype.paintCompass = function (mark, state) {
        var tm = this.model.tourMap;
        mark.dot.setAttribute('fill', tm.icon[state] || tm.icon[0] || '#ff0000');
        // Labels: 0 never, 1 the active vista's, 2 under the pointer, 3 always.
        var shown = tm.showLabel === 3 || (tm.showLabel === 1 && state === 1) || (tm.showLabel === 2 && state === 2);
        mark.label.style.display = shown ? '' : 'none';
        mark.label.setAttribute('fill', tm.labelText[state] || tm.labelText[0] || '#000');
    };

    // The active vista's compass with its scan beam: the beam's middle points
    // along the compass's start direction a0 (degrees clockwise from the
    // map's up) turned by how far the view has turned from uView0, and it is
    // as wide as the horizontal field of view.
    Tour.prototype.updateMap = function () {
        if (!this.model.tourMap || !this.mapPanel) return;
        var self = this, maps = this.model.tourMap.maps;
        if (this.mapIndex < 0 || !this.hasCompass(maps[this.mapIndex])) {
            for (var j = 0; j < maps.length; ++j) {
                if (this.hasCompass(maps[j])) {
                    this.showMap(j);
                    return;
                }
            }
            if (this.mapIndex < 0) this.showMap(0);
        }
        if (!this.compassMarks) return;
        var active = null;
        this.compassMarks.forEach(function (mark) {
            var on = mark.compass.vista === self.vista;
            if (on) active = mark;
            self.paintCompass(mark, on ? 1 : 0);
        });
        if (!this.beam) return;
        if (!active || !this.controller) {
            this.beam.setAttribute('d', '');
            return;
        }
        var c = active.compass, tm = this.model.tourMap;
        var direction = c.a0 + (this.controller.yaw() - c.u0);
        var half = this.controller.hfov() / 2;
        var length = Math.min(tm.beam.length, 2 * (this.mapBox.w + this.mapBox.h));
        var p = function (angle) {
            return (active.x + length * Math.sin(angle * RAD)).toFixed(1) + ' ' +
                   (active.y - length * Math.cos(angle * RAD)).toFixed(1);
        };
        this.beam.setAttribute('d', 'M ' + active.x.toFixed(1) + ' ' + active.y.toFixed(1) + ' L ' + p(direction - half) +
                               ' A ' + length + ' ' + length + ' 0 0 1 ' + p(direction + half) + ' Z');
        this.beam.setAttribute('data-direction', direction.toFixed(2));
    };

    Tour.prototype.hasCompass = function (map) {
        var self = this;
        return !!map && map.compasses.some(function (c) { return c.valid && c.vista === self.vista; });
    };

    Tour.prototype.buildSounds = function () {
        var self = this, m = this.model;
        var background = global('g_bgSoundFile', '');
        if (background) {
            this.backgroundSound = element('audio', 'qt-sound-background', this.box);
            this.backgroundSound.loop = true;
            this.backgroundSound.preload = 'auto';
            this.backgroundSound.src = dataUrl(m, background);
        }
        this.vistaSounds = global('g_vistaSound', []).map(function (name) {
            if (!name) return null;
            var a = element('audio', 'qt-sound-vista', self.box);
            a.preload = 'auto';
            a.src = dataUrl(m, name);
            return a;
        });
    };

    // Browsers play sound only after the user did something on the page:
    // the first press anywhere starts what should be playing.
    Tour.prototype.audioUnlock = function () {
        if (this.unlocked) return;
        this.unlocked = true;
        this.playSounds();
    };

    Tour.prototype.playSounds = function () {
        var self = this;
        var play = function (audio, on) {
            if (!audio) return;
            if (on && self.soundOn) {
                var p = audio.play();
                if (p && p.catch) p.catch(function () { /* waits for the first press */ });
            } else {
                audio.pause();
            }
        };
        play(this.backgroundSound, true);
        (this.vistaSounds || []).forEach(function (a, i) {
            if (!a) return;
            if (i !== self.vista) {
                a.pause();
                a.currentTime = 0;
            }
        });
        play((this.vistaSounds || [])[this.vista], true);
    };

    Tour.prototype.schedulePlay = function () {
        var self = this;
        clearTimeout(this.playTimer);
        if (!this.playing) return;
        var t = num(this.model.timesMs[this.vista], 15000);
        this.playTimer = setTimeout(function () {
            self.showVista((self.vista + 1) % self.model.vistas.length);
        }, Math.max(1000, t));
    };

    // The hot spots of vista v: panorama-fixed ones for Pannellum, window-fixed
    // ones as elements over the viewer.
    Tour.prototype.hotSpotElement = function (spot) {
        var self = this, m = this.model;
        var e = element('div', spot.kind === 'dynamic' ? 'qt-hs' : 'qt-shot');
        e.setAttribute('data-kind', spot.kind);
        if (spot.jump !== undefined && spot.jump >= 0) e.setAttribute('data-jump', spot.jump);
        if (spot.link) e.setAttribute('data-url', spot.link.url);
        if (spot.image) {
            var picture = element('img', 'qt-picture', e);
            picture.alt = '';
            picture.src = dataUrl(m, spot.image);
            if (spot.kind === 'dynamic') {
                e.style.width = 'auto';
                e.style.height = 'auto';
            }
        } else if (spot.icon >= 0) {
            var icon = element('div', 'qt-icon', e);
            icon.textContent = ICON_GLYPHS[spot.icon % ICON_GLYPHS.length];
            e.style.width = spot.size && spot.size[0] > 20 ? '30px' : '20px';
            e.style.height = '20px';
        }
        if (spot.text && spot.text.text) {
            var t = element('div', 'qt-hs-text', e);
            t.textContent = spot.text.text;
            fontStyle(t, spot.text);
            if (spot.text.width > 0) t.style.width = spot.text.width + 'px';
            if (spot.text.show & 1) e.classList.add('qt-hs-hover');
            e.qtText = t;
        }
        e.addEventListener('click', function (event) {
            event.stopPropagation();
            self.audioUnlock();
            if (spot.text && (spot.text.show & 2) && e.qtText) e.qtText.classList.toggle('qt-open');
            if (spot.jump !== undefined && spot.jump >= 0 && spot.jump < m.vistas.length) self.showVista(spot.jump);
            else if (spot.link) window.open(spot.link.url, spot.link.target);
        });
        return e;
    };

    Tour.prototype.showVista = function (index) {
        var self = this, m = this.model, v = m.vistas[index];
        if (!v || index === this.vista) return;
        this.vista = index;
        this.detail = false;
        if (this.controller) this.controller.destroy();
        this.controller = null;
        this.overlay.textContent = '';
        this.overlayPinned = [];
        this.shotSpots = [];
        clearTimeout(this.labelTimer);
        // The view opens once its first picture's address is known (its
        // data: URL when the page was opened from the disk), unless another
        // vista was asked for meanwhile.
        QuorvaneViewer.pictureAddress(dataUrl(m, v.file), function (address) {
            if (index === self.vista && !self.controller) self.openVista(index, address);
        }, function (url, text) {
            if (index === self.vista) self.fail(text || 'cannot load ' + url);
        });
        (this.thumbs || []).forEach(function (t, i) {
            t.style.borderColor = i === index ? (m.buttonText[3] || '#000') : 'transparent';
            self.buttonColours(t, i === index ? 3 : 0);
        });
        this.playSounds();
        this.schedulePlay();
        this.updateMap();
    };

    // Shows vista `index` with its first picture at `address`: the view, its
    // hot spots, the window-fixed ones over it, the edge areas, its label
    // and legend.
    Tour.prototype.openVista = function (index, address) {
        var self = this, m = this.model, v = m.vistas[index];
        var hotSpots = [], fixed = [];
        v.hotSpots.forEach(function (spot) {
            if (spot.kind === 'dynamic' && v.geometry) {
                var g = v.geometry, d = 360 / g.pwidth;
                var e = self.hotSpotElement(spot);
                hotSpots.push({
                    yaw: (g.x0 + spot.centre[0] - g.pwidth / 2) * d,
                    pitch: (g.pheight / 2 - (g.y0 + spot.centre[1])) * d,
                    cssClass: 'qt-hs-base',
                    createTooltipFunc: function (div) { div.appendChild(e); }
                });
            } else {
                fixed.push(spot);
            }
        });
        var options = this.viewOptions(v, address);
        options.hotSpots = hotSpots;
        options.background = '#000000';
        options.onLoad = function (controller) { self.onVistaLoaded(index, controller); };
        options.onError = function (message) { self.fail(message); };
        if (!this.spinOn) options.spin = 0;
        this.startView = {yaw: options.view.yaw, pitch: options.view.pitch, hfov: options.view.hfov};
        this.controller = QuorvaneViewer.show(this.panoBox, options);

        fixed.forEach(function (spot) {
            var shot = {element: self.hotSpotElement(spot), centre: spot.centre};
            self.overlay.appendChild(shot.element);
            self.shotSpots.push(shot);
            self.placeShot(shot);
            // A picture's size is known once it arrived.
            var picture = shot.element.querySelector('img');
            if (picture) picture.addEventListener('load', function () { self.placeShot(shot); });
        });
        QuorvaneViewer.addEdgeAreas(this.controller, this.overlay, m.edgeAreas).forEach(function (area) {
            var b = area.band;
            area.element.style.zIndex = 7;
            self.pin(area.element, {x: b.x, y: b.y, w: Math.max(1, b.a - b.x + 1), h: Math.max(1, b.b - b.y + 1)}, 'viewer',
                     true, self.overlayPinned);
        });
        if (v.showLabel && m.labelInViewer) {
            var label = element('div', 'qt-label', this.overlay);
            label.textContent = v.label;
            fontStyle(label, m.labelStyle || {});
            var ms = m.labelStyle && m.labelStyle.durationMs;
            if (ms > 0) this.labelTimer = setTimeout(function () { label.style.display = 'none'; }, ms);
        }
        if (v.legend && m.legendInViewer) {
            var legend = element('div', 'qt-legend', this.overlay);
            legend.textContent = v.legend;
            fontStyle(legend, m.legendStyle || {});
        }
        this.updateMap();
    };

    // The view options of a vista shown from the picture at `first`: a
    // panorama as its parameters place it, a photograph as a flat picture
    // spanning its angle of view.
    Tour.prototype.viewOptions = function (v, first) {
        if (!v.flat) {
            return {panorama: first, geometry: v.geometry, view: v.view, limits: v.limits, spin: v.spin};
        }
        var hfov = Math.max(0.5, Math.min(160, v.hfov));
        var vfov = 2 * Math.atan(Math.tan(hfov * RAD / 2) * v.height / v.width) / RAD;
        var pwidth = v.width * 360 / hfov;
        v.geometry = {pwidth: pwidth, pheight: v.height, x0: (pwidth - v.width) / 2, y0: 0, width: v.width, height: v.height};
        return {
            panorama: first, geometry: v.geometry, view: {yaw: 0, pitch: 0, hfov: hfov},
            limits: {panmin: -hfov / 2, panmax: hfov / 2, tiltmin: -vfov / 2, tiltmax: vfov / 2, fovmin: hfov / 3, fovmax: hfov},
            spin: 0,
            photograph: true
        };
    };

    Tour.prototype.onVistaLoaded = function (index, controller) {
        var self = this;
        if (index !== this.vista) return;
        if (!this.ready) {
            this.ready = true;
            this.firstFrameMs = performance.now();
            document.dispatchEvent(new CustomEvent('quorvanetour:ready', {detail: {vista: index}}));
        }
        controller.viewer.on('animatefinished', function () { self.updateMap(); });
        controller.viewer.on('mousedown', function () { self.audioUnlock(); });
        var loop = function () {
            if (controller !== self.controller) return;
            self.updateMap();
            requestAnimationFrame(loop);
        };
        requestAnimationFrame(loop);
        this.loadDetail(index, controller);
    };

    // The tiles at full detail, composed into the texture.
    Tour.prototype.loadDetail = function (index, controller) {
        var self = this, v = this.model.vistas[index];
        var done = function () {
            if (controller !== self.controller) return;
            self.detail = true;
            if (!self.detailMs) self.detailMs = performance.now();
            document.dispatchEvent(new CustomEvent('quorvanetour:detail', {detail: {vista: index}}));
        };
        if (!v.rois.length) {
            done();
            return;
        }
        var urls = v.rois.map(function (r) { return dataUrl(self.model, r.file); });
        QuorvaneViewer.loadImages(urls, function (images) {
            if (controller !== self.controller) return;
            var pieces = images.map(function (image, k) { return {image: image, x: v.rois[k].x, y: v.rois[k].y}; });
            try {
                controller.setDetail(QuorvaneViewer.compose(v.width, v.height, pieces));
            } catch (e) {
                self.errors.push('detail: ' + (e && e.type ? e.type : e));
            }
            done();
        }, function (url, text) {
            self.fail(text || 'cannot load ' + url);
        });
    };

    // ---- Entry point -----------------------------------------------------------------------------

    window.QuorvaneTourPage = function (id, runtime, parameterFile) {
        var box = document.getElementById(id);
        if (!box) return;
        addStyle();
        var flash = /\.swf$/i.test(runtime || '');
        var model = {
            form: flash ? 'flash' : 'java',
            dataFolder: global('g_tourFileFolder', './'),
            vistas: [], boxes: {}, edgeAreas: [], timesMs: [], thumbnails: [], labels: [],
            buttonBg: [], buttonText: []
        };
        if (!/\/$/.test(model.dataFolder)) model.dataFolder += '/';
        var tour = new Tour(box, model);
        window.QuorvaneTour = tour;
        box.setAttribute('data-runtime', runtime);
        box.setAttribute('data-parameters', parameterFile);
        var read = flash ? readFlashForm(model, parameterFile) : readJavaForm(model);
        read.then(function () {
            model.vistas = model.vistas.filter(function (v) { return !!v; });
            box.setAttribute('data-vistas', model.vistas.length);
            tour.build();
            if (!model.vistas.length) throw new Error('the tour has no vista');
            tour.showVista(0);
        }).catch(function (e) {
            tour.fail(e && e.message ? e.message : e);
        });
    };

    // Exposed for the page's own scripts.
    window.QuorvaneTourParse = {braceGroups: parseBraceGroups, braceHotSpot: parseBraceHotSpot};
})();

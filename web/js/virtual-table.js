// SPDX-License-Identifier: GPL-3.0-or-later
// A table of any length of which only the rows on screen (and a few beyond) are in the DOM: rows
// have one fixed height, and two spacer rows stand for the rest. A spacer is sized by an SVG's
// height attribute, so the page writes no style.
//
// Keyboard: the rows are one tab stop, the active row; arrows, Page Up/Down and Home/End move it,
// Enter opens it. The active row is known by its key (a device's MAC), so it stays the same device
// when the rows are sorted again or updated.
import { el, svg, setAttr } from './dom.js';

const OVERSCAN = 8;

export class VirtualTable {
  // columns: [{key, label, sortable, className}]; makeRow(entry) -> <tr>, fillRow(tr, entry),
  // keyOf(entry) -> string, onOpen(entry), onSort(columnKey), onRendered() after each drawing.
  constructor({ scroller, table, headRow, body, rowHeight, makeRow, fillRow, keyOf, onOpen, onSort, onRendered }) {
    Object.assign(this, { scroller, table, headRow, body, rowHeight, makeRow, fillRow, keyOf, onOpen, onSort, onRendered });
    this.rows = [];
    this.position = new Map();
    this.rendered = new Map();
    this.activeKey = null;
    this.measured = false;
    this.columnCount = 1;
    this.topPad = this.padRow();
    this.bottomPad = this.padRow();
    this.body.append(this.topPad, this.bottomPad);
    this.frame = 0;

    scroller.addEventListener('scroll', () => this.renderSoon());
    window.addEventListener('resize', () => this.renderSoon());
    scroller.addEventListener('focus', (event) => {
      // The rows' tab stop while the active row is scrolled away: focus goes on to that row.
      if (event.target === scroller && this.rows.length) this.moveTo(this.activeIndex());
    });
    body.addEventListener('keydown', (event) => this.onKey(event));
    body.addEventListener('click', (event) => this.onClick(event));
    headRow.addEventListener('click', (event) => {
      const button = event.target.closest('button[data-column]');
      if (button) this.onSort(button.dataset.column);
    });
  }

  padRow() {
    const fill = svg('svg', { class: 'pad-fill', width: 1, height: 0, 'aria-hidden': 'true', focusable: 'false' });
    const row = el('tr', { class: 'pad', 'aria-hidden': 'true', hidden: true }, el('td', {}, fill));
    row.fill = fill;
    return row;
  }

  setPad(row, pixels) {
    row.hidden = pixels <= 0;
    setAttr(row.fill, 'height', Math.max(0, Math.round(pixels)));
    setAttr(row.firstChild, 'colspan', this.columnCount);
  }

  // sort: {key, descending}
  setColumns(columns, sort) {
    this.columnCount = columns.length;
    const cells = columns.map((c) => {
      const sorted = sort && sort.key === c.key;
      const th = el('th', { scope: 'col', class: c.className, 'aria-sort': sorted ? (sort.descending ? 'descending' : 'ascending') : null });
      if (!c.sortable) th.append(c.label);
      else
        th.append(el('button', { type: 'button', 'data-column': c.key, title: c.title || `Sort by ${c.label.toLowerCase()}` },
          el('span', { class: 'heading-label' }, c.label), el('span', { class: 'sort-mark', 'aria-hidden': 'true' })));
      return th;
    });
    const focused = this.headRow.contains(document.activeElement) ? document.activeElement.dataset.column : null;
    this.headRow.replaceChildren(...cells);
    if (focused) this.headRow.querySelector(`button[data-column="${CSS.escape(focused)}"]`)?.focus();
    this.rendered.clear();
    for (const tr of [...this.body.querySelectorAll('tr.row')]) tr.remove();
  }

  setRows(rows) {
    this.rows = rows;
    this.position = new Map();
    rows.forEach((r, i) => this.position.set(this.keyOf(r), i));
    if (this.activeKey !== null && !this.position.has(this.activeKey)) this.activeKey = null;
    setAttr(this.table, 'aria-rowcount', rows.length + 1);
    this.render();
  }

  // The same rows in the same order, with new values.
  updateRows(rows) {
    this.rows = rows;
    this.render();
  }

  activeIndex() {
    const i = this.activeKey === null ? undefined : this.position.get(this.activeKey);
    return i === undefined ? 0 : i;
  }

  headHeight() {
    return this.table.tHead ? this.table.tHead.offsetHeight : 0;
  }

  renderSoon() {
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.render();
    });
  }

  // Which rows are on screen, with some to spare on either side.
  window() {
    const top = Math.max(0, this.scroller.scrollTop - this.headHeight());
    const onScreen = Math.ceil(this.scroller.clientHeight / this.rowHeight) + 1;
    const first = Math.max(0, Math.floor(top / this.rowHeight) - OVERSCAN);
    const last = Math.min(this.rows.length, Math.floor(top / this.rowHeight) + onScreen + OVERSCAN);
    return [first, Math.max(first, last)];
  }

  render() {
    const focusedKey = this.body.contains(document.activeElement) ? document.activeElement.dataset.key : undefined;
    const [first, last] = this.window();
    const wanted = new Map();
    for (let i = first; i < last; ++i) {
      const entry = this.rows[i];
      const key = this.keyOf(entry);
      let tr = this.rendered.get(key);
      if (!tr) {
        tr = this.makeRow(entry);
        tr.classList.add('row');
        tr.dataset.key = key;
      }
      this.fillRow(tr, entry);
      setAttr(tr, 'aria-rowindex', i + 2);
      setAttr(tr, 'tabindex', key === this.activeKey ? 0 : -1);
      wanted.set(key, tr);
    }
    // Rows that stay are not moved unless the order changed: moving the focused row would drop
    // its focus.
    for (const [key, tr] of this.rendered) if (!wanted.has(key)) tr.remove();
    let at = this.topPad;
    for (const tr of wanted.values()) {
      if (at.nextSibling !== tr) this.body.insertBefore(tr, at.nextSibling);
      at = tr;
    }
    if (at.nextSibling !== this.bottomPad) this.body.insertBefore(this.bottomPad, at.nextSibling);
    this.rendered = wanted;
    this.setPad(this.topPad, first * this.rowHeight);
    this.setPad(this.bottomPad, (this.rows.length - last) * this.rowHeight);
    // The rows' tab stop: the active row when it is here, else the scroller, which passes focus on.
    const activeHere = this.activeKey !== null && wanted.has(this.activeKey);
    setAttr(this.scroller, 'tabindex', activeHere || this.rows.length === 0 ? -1 : 0);
    if (this.activeKey === null && wanted.size) {
      this.activeKey = wanted.keys().next().value;
      setAttr(wanted.get(this.activeKey), 'tabindex', 0);
      setAttr(this.scroller, 'tabindex', -1);
    }
    if (focusedKey !== undefined && wanted.has(focusedKey) && document.activeElement !== wanted.get(focusedKey))
      wanted.get(focusedKey).focus({ preventScroll: true });
    this.measure();
    if (this.onRendered) this.onRendered();
  }

  // The style sheet sets the row height; the first row drawn tells it exactly.
  measure() {
    if (this.measured || this.rendered.size === 0) return;
    this.measured = true;
    const height = this.rendered.values().next().value.getBoundingClientRect().height;
    if (height > 0 && Math.abs(height - this.rowHeight) > 0.25) {
      this.rowHeight = height;
      this.render();
    }
  }

  scrollToIndex(index) {
    const head = this.headHeight();
    const rowTop = head + index * this.rowHeight;
    const view = this.scroller;
    if (rowTop < view.scrollTop + head) view.scrollTop = index * this.rowHeight;
    else if (rowTop + this.rowHeight > view.scrollTop + view.clientHeight) view.scrollTop = rowTop + this.rowHeight - view.clientHeight;
  }

  moveTo(index) {
    if (this.rows.length === 0) return;
    const i = Math.max(0, Math.min(this.rows.length - 1, index));
    this.activeKey = this.keyOf(this.rows[i]);
    this.scrollToIndex(i);
    this.render();
    this.rendered.get(this.activeKey)?.focus({ preventScroll: true });
  }

  pageRows() {
    return Math.max(1, Math.floor((this.scroller.clientHeight - this.headHeight()) / this.rowHeight) - 1);
  }

  onKey(event) {
    const tr = event.target.closest('tr.row');
    if (!tr || event.altKey || event.ctrlKey || event.metaKey) return;
    const i = this.position.get(tr.dataset.key);
    if (i === undefined) return;
    const moves = {
      ArrowDown: i + 1,
      ArrowUp: i - 1,
      PageDown: i + this.pageRows(),
      PageUp: i - this.pageRows(),
      Home: 0,
      End: this.rows.length - 1,
    };
    if (event.key in moves) {
      event.preventDefault();
      this.moveTo(moves[event.key]);
    } else if (event.key === 'Enter' && event.target === tr) {
      event.preventDefault();
      this.onOpen(this.rows[i]);
    }
  }

  onClick(event) {
    const tr = event.target.closest('tr.row');
    if (!tr) return;
    const i = this.position.get(tr.dataset.key);
    if (i === undefined) return;
    this.activeKey = tr.dataset.key;
    this.render();
    // A link opens by itself; a click elsewhere on the row opens the device, unless it ended a
    // text selection.
    if (event.target.closest('a') || event.button !== 0 || event.ctrlKey || event.metaKey || event.shiftKey) return;
    if (String(window.getSelection()).length) return;
    this.onOpen(this.rows[i]);
  }

  // Puts the active row at the top, for a fresh list (a new filter).
  reset() {
    this.activeKey = this.rows.length ? this.keyOf(this.rows[0]) : null;
    this.scroller.scrollTop = 0;
    this.render();
  }

  visibleRows() {
    return [...this.rendered.values()];
  }
}

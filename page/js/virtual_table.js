// A table body that renders only the rows in view, so that tens of thousands of rows scroll and
// update smoothly. Rows have one fixed height; row elements are reused as the view scrolls.

export class VirtualTable {
  // scroller: the element that scrolls; makeRow(): a new row element; fillRow(row, item, index):
  // writes an item into a row element; afterRender(): runs after each redraw (to move focus).
  constructor(scroller, { rowHeight, makeRow, fillRow, afterRender = null, overscan = 8 }) {
    this.scroller = scroller;
    this.rowHeight = rowHeight;
    this.makeRow = makeRow;
    this.fillRow = fillRow;
    this.afterRender = afterRender;
    this.overscan = overscan;
    this.items = [];
    this.pool = [];
    this.spacer = document.createElement('div');
    this.spacer.className = 'vt-spacer';
    this.scroller.append(this.spacer);
    this.scheduled = false;
    this.scroller.addEventListener('scroll', () => this.refresh(), { passive: true });
    new ResizeObserver(() => this.refresh()).observe(this.scroller);
  }

  setItems(items) {
    this.items = items;
    this.spacer.style.height = items.length * this.rowHeight + 'px';
    this.refresh();
  }

  // Redraws on the next frame (several calls in one frame draw once).
  refresh() {
    if (this.scheduled) return;
    this.scheduled = true;
    requestAnimationFrame(() => {
      this.scheduled = false;
      this.render();
    });
  }

  render() {
    const top = this.scroller.scrollTop;
    const height = this.scroller.clientHeight || 600;
    const first = Math.max(0, Math.floor(top / this.rowHeight) - this.overscan);
    const last = Math.min(this.items.length, Math.ceil((top + height) / this.rowHeight) + this.overscan);
    const needed = Math.max(0, last - first);
    while (this.pool.length < needed) {
      const row = this.makeRow();
      row.style.position = 'absolute';
      row.style.left = '0';
      row.style.right = '0';
      row.style.height = this.rowHeight + 'px';
      this.spacer.append(row);
      this.pool.push(row);
    }
    for (let i = 0; i < this.pool.length; i++) {
      const row = this.pool[i];
      const index = first + i;
      if (i < needed) {
        row.hidden = false;
        row.style.transform = `translateY(${index * this.rowHeight}px)`;
        row.dataset.index = String(index);
        this.fillRow(row, this.items[index], index);
      } else {
        row.hidden = true;
      }
    }
    if (this.afterRender) this.afterRender();
  }

  // Scrolls so that the row at index is in view.
  reveal(index) {
    const top = index * this.rowHeight;
    const bottom = top + this.rowHeight;
    if (top < this.scroller.scrollTop) this.scroller.scrollTop = top;
    else if (bottom > this.scroller.scrollTop + this.scroller.clientHeight) {
      this.scroller.scrollTop = bottom - this.scroller.clientHeight;
    }
    this.refresh();
  }
}

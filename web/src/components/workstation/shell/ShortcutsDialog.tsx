// The keyboard shortcuts guide: a line for each shortcut of the shell and of the entries the
// view table holds, in two columns.
import { Modal } from '../ui/Modal';
import { resolveShortcutLines } from './shellMenus';
import type { WorkstationTable } from './workstationViews';

export default function ShortcutsDialog({ table, onClose }: { table: WorkstationTable; onClose: () => void }) {
  const columns = resolveShortcutLines(table);
  return (
    <Modal
      open
      onClose={onClose}
      title="Keyboard Shortcuts"
      closeLabel="Close keyboard shortcuts"
      className="ws-shortcuts"
    >
      <div className="ws-shortcuts__columns">
        {columns.map((column) => (
          <section key={column.title} className="ws-shortcuts__column" aria-label={column.title}>
            <h3 className="ws-shortcuts__heading">{column.title}</h3>
            <dl className="ws-shortcuts__list">
              {column.lines.map((line) => (
                <div key={line.keys} className="ws-shortcuts__line">
                  <dt>
                    <kbd className="ws-kbd">{line.keys}</kbd>
                  </dt>
                  <dd>{line.label}</dd>
                </div>
              ))}
            </dl>
          </section>
        ))}
      </div>
    </Modal>
  );
}

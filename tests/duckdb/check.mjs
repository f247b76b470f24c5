// Reads every Parquet file that make-outputs.R wrote with DuckDB, and again
// with hyparquet, a reader written apart from DuckDB, and compares the
// figures of each column with those of read_dbc() in expected.tsv; then
// queries the folder as one table, as the README shows.  One line for each
// check, then "duckdb: N passed, N failed"; exits 1 on any failure.
//
//   node check.mjs OUT
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { DuckDBInstance } from '@duckdb/node-api';
import { asyncBufferFromFile, parquetMetadataAsync, parquetReadObjects } from 'hyparquet';

const folder = process.argv[2];
if (!folder) {
  console.error('usage: node check.mjs OUT');
  process.exit(2);
}

const FIGURES = ['nonnull', 'sum', 'weighted', 'chars', 'bytes', 'distinct', 'min', 'max', 'true'];
const files = new Map();
let union = null;
const archives = new Map();
const labels = new Map();
const dates = [];
for (const line of readFileSync(join(folder, 'expected.tsv'), 'utf8').split('\n')) {
  if (line === '') continue;
  const [kind, ...f] = line.split('\t');
  if (kind === 'file') {
    files.set(f[0], { rows: Number(f[1]), slices: Number(f[2]), columns: [] });
  } else if (kind === 'column') {
    const figures = Object.fromEntries(FIGURES.map((name, i) => [name, f[3 + i]]));
    files.get(f[0]).columns.push({ name: f[1], type: f[2], figures });
  } else if (kind === 'source') {
    files.get(f[0]).source = { name: f[1], checksum: f[2] };
  } else if (kind === 'dates') {
    dates.push({ folder: f[0], column: f[1], from: f[2], to: f[3], rows: Number(f[4]) });
  } else if (kind === 'archive') {
    if (!archives.has(f[0])) archives.set(f[0], []);
    archives.get(f[0]).push({ path: f[1], uf: f[2], year: Number(f[3]),
                              month: f[4] === '' ? null : Number(f[4]), rows: Number(f[5]) });
  } else if (kind === 'label') {
    if (!labels.has(f[0])) labels.set(f[0], new Map());
    labels.get(f[0]).set(f[1], Number(f[2]));
  } else if (kind === 'union') {
    union = { rows: Number(f[0]), files: Number(f[1]), codigo: Number(f[2]), peso: f[3] };
  }
}

let passed = 0;
let failed = 0;
function report(ok, label, detail) {
  if (ok) passed++; else failed++;
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${label}: ${detail}`);
}

// A figure as expected.tsv writes it ("" where there is none) against one
// computed here (null where there is none).  Sums of doubles may differ in
// their last bits with the order of the additions.
function same(want, got, relative) {
  if (want === '' || got === null || got === undefined) {
    return want === '' && (got === null || got === undefined);
  }
  if (typeof got === 'string') return got === want;
  const w = Number(want);
  return Math.abs(got - w) <= relative * Math.max(1, Math.abs(w), Math.abs(got));
}

function compareColumn(reader, file, column, got) {
  const wrong = [];
  const shown = [];
  for (const name of FIGURES) {
    const want = column.figures[name];
    const loose = column.type === 'DOUBLE' && (name === 'sum' || name === 'weighted');
    if (!same(want, got[name], loose ? 1e-9 : 0)) {
      wrong.push(`${name} ${got[name] ?? 'none'} (read_dbc ${want === '' ? 'none' : want})`);
    } else if (want !== '') {
      shown.push(`${name} ${want}`);
    }
  }
  report(wrong.length === 0, `${reader} ${file} ${column.name} ${column.type}`,
         wrong.length ? wrong.join(', ') : shown.join(', '));
}

const quote = (name) => `"${name.replaceAll('"', '""')}"`;
const literal = (text) => `'${text.replaceAll("'", "''")}'`;

// The figures of a column in SQL; r is the row's number in the file.
function sqlFigures(q, type) {
  const none = 'NULL::VARCHAR';
  const number = ['INTEGER', 'DOUBLE'].includes(type);
  const value = {
    INTEGER: q, DOUBLE: q, VARCHAR: `length(${q})`,
    DATE: `(${q} - DATE '1970-01-01')`, BOOLEAN: `${q}::INTEGER`,
  }[type] ?? 'NULL';
  return {
    nonnull: `count(${q})::DOUBLE`,
    sum: number ? `sum(${q})::DOUBLE` : none,
    weighted: `sum(r * ${value})::DOUBLE`,
    chars: type === 'VARCHAR' ? `coalesce(sum(length(${q})), 0)::DOUBLE` : none,
    bytes: type === 'VARCHAR' ? `coalesce(sum(strlen(${q})), 0)::DOUBLE` : none,
    distinct: type === 'VARCHAR' ? `count(DISTINCT ${q})::DOUBLE` : none,
    min: type === 'DATE' ? `min(${q})::VARCHAR` : none,
    max: type === 'DATE' ? `max(${q})::VARCHAR` : none,
    true: type === 'BOOLEAN' ? `coalesce(count_if(${q}), 0)::DOUBLE` : none,
  };
}

async function rows(connection, sql) {
  return (await connection.runAndReadAll(sql)).getRowObjectsJS();
}

async function checkDuckdb(connection, name, file) {
  const path = literal(join(folder, name));
  let schema;
  try {
    schema = await rows(connection, `DESCRIBE SELECT * FROM read_parquet(${path})`);
  } catch (e) {
    report(false, `duckdb ${name} opens`, e.message);
    return;
  }
  const want = file.columns.map((c) => `${c.name} ${c.type}`).join(', ');
  const got = schema.map((c) => `${c.column_name} ${c.column_type}`).join(', ');
  report(got === want, `duckdb ${name} columns`, got === want ? got : `${got} (read_dbc ${want})`);

  try {
    const groups = (await rows(connection, `
      SELECT count(*)::DOUBLE AS groups, coalesce(sum(num_rows), 0)::DOUBLE AS rows
      FROM (SELECT DISTINCT row_group_id, row_group_num_rows AS num_rows
            FROM parquet_metadata(${path}))`))[0];
    // A slice of no records may leave no row group of its own.
    const ok = groups.rows === file.rows && groups.groups <= file.slices &&
      (file.slices === 1 || groups.groups > 1);
    report(ok, `duckdb ${name} row groups`,
           `${groups.groups} row groups of ${groups.rows} rows in all ` +
           `(${file.slices} slices, read_dbc ${file.rows} rows)`);
  } catch (e) {
    report(false, `duckdb ${name} row groups`, e.message);
  }

  const types = new Map(schema.map((c) => [c.column_name, c.column_type]));
  const select = ['count(*)::DOUBLE AS "rows"'];
  file.columns.forEach((column, i) => {
    if (!types.has(column.name)) return;
    const sql = sqlFigures(quote(column.name), types.get(column.name));
    for (const figure of FIGURES) select.push(`${sql[figure]} AS c${i}_${figure}`);
  });
  let figures;
  try {
    figures = (await rows(connection, `
      SELECT ${select.join(',\n')}
      FROM (SELECT *, file_row_number + 1 AS r
            FROM read_parquet(${path}, file_row_number = true))`))[0];
  } catch (e) {
    report(false, `duckdb ${name} reads`, e.message);
    return;
  }
  report(figures.rows === file.rows, `duckdb ${name} rows`,
         `${figures.rows} (read_dbc ${file.rows})`);
  file.columns.forEach((column, i) => {
    if (!types.has(column.name)) {
      report(false, `duckdb ${name} ${column.name}`, 'no such column');
      return;
    }
    const got = Object.fromEntries(FIGURES.map((f) => [f, figures[`c${i}_${f}`]]));
    compareColumn('duckdb', name, column, got);
  });
}

// The same figures from the values hyparquet reads.
function jsFigures(values, type) {
  let nonnull = 0, sum = 0, weighted = 0, chars = 0, bytes = 0, trues = 0;
  let min = null, max = null;
  const distinct = new Set();
  values.forEach((v, i) => {
    if (v === null || v === undefined) return;
    nonnull++;
    let value;
    if (type === 'VARCHAR') {
      value = [...v].length;
      chars += value;
      bytes += Buffer.byteLength(v, 'utf8');
      distinct.add(v);
    } else if (type === 'DATE') {
      const day = v instanceof Date ? v.toISOString().slice(0, 10) : String(v);
      if (min === null || day < min) min = day;
      if (max === null || day > max) max = day;
      value = Date.parse(`${day}T00:00:00Z`) / 86400000;
    } else if (type === 'BOOLEAN') {
      value = v === true ? 1 : 0;
      trues += value;
    } else {
      value = Number(v);
      sum += value;
    }
    weighted += (i + 1) * value;
  });
  const text = type === 'VARCHAR';
  return {
    nonnull,
    sum: ['INTEGER', 'DOUBLE'].includes(type) && nonnull ? sum : null,
    weighted: nonnull ? weighted : null,
    chars: text ? chars : null,
    bytes: text ? bytes : null,
    distinct: text ? distinct.size : null,
    min, max,
    true: type === 'BOOLEAN' ? trues : null,
  };
}

async function checkHyparquet(name, file) {
  let buffer, metadata;
  try {
    buffer = await asyncBufferFromFile(join(folder, name));
    metadata = await parquetMetadataAsync(buffer);
  } catch (e) {
    report(false, `hyparquet ${name} footer`, e.message);
    return;
  }
  // The column chunks, as the footer places them, lie end to end from
  // just after the leading "PAR1" to the footer.
  let at = 4n;
  const gaps = [];
  metadata.row_groups.forEach((group, g) => group.columns.forEach((chunk, c) => {
    const meta = chunk.meta_data;
    const start = meta.dictionary_page_offset ?? meta.data_page_offset;
    if (start !== at) gaps.push(`row group ${g + 1} column ${c + 1} at ${start}, not ${at}`);
    at = start + meta.total_compressed_size;
  }));
  const footer = BigInt(buffer.byteLength - 8 - metadata.metadata_length);
  if (at !== footer) gaps.push(`the chunks end at ${at}, the footer starts at ${footer}`);
  report(gaps.length === 0, `hyparquet ${name} chunk offsets`,
         gaps.length ? gaps.join('; ') : `${metadata.row_groups.length} row groups end to end`);

  let records;
  try {
    records = await parquetReadObjects({ file: buffer, metadata });
  } catch (e) {
    report(false, `hyparquet ${name} reads`, e.message);
    return;
  }
  const names = metadata.schema.slice(1).map((element) => element.name).join(', ');
  const want = file.columns.map((c) => c.name).join(', ');
  const declared = Number(metadata.num_rows);
  report(names === want && declared === file.rows && records.length === file.rows,
         `hyparquet ${name} columns and rows`,
         `${names}; ${declared} rows declared, ${records.length} read (read_dbc ${file.rows})`);
  for (const column of file.columns) {
    const values = records.map((record) => record[column.name]);
    compareColumn('hyparquet', name, column, jsFigures(values, column.type));
  }
}

// The key-value metadata of the footer says where the output came from:
// its source's name, and its checksum or, for a source without one, its
// modification time.
async function checkProvenance(connection, name, file) {
  const path = literal(join(folder, name));
  let kv;
  try {
    kv = Object.fromEntries((await rows(connection, `
      SELECT decode(key) AS key, decode(value) AS value
      FROM parquet_kv_metadata(${path})
      WHERE starts_with(decode(key), 'veltrano.mirok.')`)).map((r) => [r.key, r.value]));
  } catch (e) {
    report(false, `duckdb ${name} key-value metadata`, e.message);
    return;
  }
  const want = file.source;
  const name_ok = kv['veltrano.mirok.source.name'] === want.name;
  const mark = want.checksum === ''
    ? kv['veltrano.mirok.source.checksum'] === undefined &&
      /^\d{4}-\d\d-\d\dT/.test(kv['veltrano.mirok.source.mtime'] ?? '')
    : kv['veltrano.mirok.source.checksum'] === want.checksum;
  report(name_ok && mark, `duckdb ${name} key-value metadata`,
         `source ${kv['veltrano.mirok.source.name']}, checksum ` +
         `${kv['veltrano.mirok.source.checksum'] ?? 'none'}, time ` +
         `${kv['veltrano.mirok.source.mtime'] ?? 'none'} (expected ${want.name}, ` +
         `${want.checksum === '' ? 'a time' : want.checksum})`);
}

async function checkUnion(connection) {
  // The README's query, over this folder.
  const source = `read_parquet(${literal(join(folder, '*.parquet'))}, union_by_name = true, filename = true)`;
  try {
    const all = (await rows(connection, `
      SELECT count(*)::DOUBLE AS rows, count(DISTINCT filename)::DOUBLE AS files,
             sum(PESO)::DOUBLE AS peso
      FROM ${source}`))[0];
    // A file of no rows names no row: filename counts the others.
    report(all.rows === union.rows && all.files === union.files, 'duckdb folder rows',
           `${all.rows} rows from ${all.files} files with rows ` +
           `(read_dbc ${union.rows} from ${union.files})`);
    report(same(union.peso, all.peso, 1e-9), 'duckdb folder PESO, whole numbers and fractions',
           `sum ${all.peso} (read_dbc ${union.peso})`);

    const byFile = await rows(connection, `
      SELECT filename, count(*)::DOUBLE AS n FROM ${source} GROUP BY filename`);
    const wrong = byFile.filter((g) => {
      const file = files.get(g.filename.split(/[\\/]/).pop());
      return !file || file.rows !== g.n;
    });
    report(wrong.length === 0 && byFile.length === union.files, 'duckdb folder rows by filename',
           wrong.length ? wrong.map((g) => `${g.filename} ${g.n}`).join(', ')
                        : `${byFile.length} files with rows, each as read_dbc`);

    const groups = await rows(connection, `
      SELECT CODIGO, count(*)::DOUBLE AS n
      FROM ${source}
      GROUP BY CODIGO
      ORDER BY n DESC`);
    const total = groups.reduce((s, g) => s + g.n, 0);
    report(groups.length === union.codigo && total === union.rows, 'duckdb folder GROUP BY CODIGO',
           `${groups.length} groups of ${total} rows (read_dbc ${union.codigo} of ${union.rows})`);
  } catch (e) {
    report(false, 'duckdb folder', e.message);
  }
}

// A partitioned archive, as the README queries it: every column of one
// type in every file; the partition columns as the file names spell them;
// the rows of each partition as read_dbc() reads them.
async function checkArchive(connection, name, outputs) {
  const glob = literal(join(folder, name, '**', '*.parquet'));
  try {
    const types = await rows(connection, `
      SELECT name, string_agg(DISTINCT concat_ws(' ', type, converted_type, logical_type), ' | ')
               AS types, count(DISTINCT concat_ws(' ', type, converted_type, logical_type))::DOUBLE AS n
      FROM parquet_schema(${glob})
      WHERE num_children IS NULL
      GROUP BY name ORDER BY name`);
    const mixed = types.filter((t) => t.n !== 1);
    report(mixed.length === 0 && types.length > 0, `duckdb ${name} one type per column`,
           mixed.length ? mixed.map((t) => `${t.name}: ${t.types}`).join('; ')
                        : types.map((t) => `${t.name} ${t.types}`).join(', '));
  } catch (e) {
    report(false, `duckdb ${name} one type per column`, e.message);
  }
  const source = `read_parquet(${glob}, hive_partitioning = true, union_by_name = true, filename = true)`;
  const hasMonth = outputs.some((o) => o.month !== null);
  try {
    const got = await rows(connection, `
      SELECT filename, uf, year::DOUBLE AS y, ${hasMonth ? 'month::DOUBLE' : 'NULL::DOUBLE'} AS m,
             count(*)::DOUBLE AS n
      FROM ${source} GROUP BY ALL`);
    const wrong = [];
    for (const want of outputs) {
      const hit = got.filter((g) => g.filename.endsWith(want.path));
      const ok = want.rows === 0 ? hit.length === 0
        : hit.length === 1 && hit[0].uf === want.uf && hit[0].y === want.year &&
          (want.month === null || hit[0].m === want.month) && hit[0].n === want.rows;
      if (!ok) wrong.push(`${want.path}: ${JSON.stringify(hit)}`);
    }
    report(wrong.length === 0 && got.length === outputs.filter((o) => o.rows > 0).length,
           `duckdb ${name} partition columns and rows by file`,
           wrong.length ? wrong.join('; ') : `${got.length} files, uf, year` +
           `${hasMonth ? ', month' : ''} as their names spell them`);
    const byPartition = await rows(connection, `
      SELECT uf, year::DOUBLE AS y, count(*)::DOUBLE AS n FROM ${source} GROUP BY ALL`);
    const want = new Map();
    for (const o of outputs) {
      const key = `${o.uf}/${o.year}`;
      want.set(key, (want.get(key) ?? 0) + o.rows);
    }
    const off = byPartition.filter((g) => want.get(`${g.uf}/${g.y}`) !== g.n);
    report(off.length === 0 && byPartition.length === want.size, `duckdb ${name} count by partition`,
           off.length ? off.map((g) => `${g.uf}/${g.y} ${g.n}`).join(', ')
                      : byPartition.map((g) => `${g.uf}/${g.y} ${g.n}`).join(', '));
  } catch (e) {
    report(false, `duckdb ${name} read as one table`, e.message);
  }
}

// The label columns of a folder converted with labels: text to DuckDB, the
// rows of each category as read_dbc() counts them.
async function checkLabels(connection) {
  const source = `read_parquet(${literal(join(folder, 'labels', '*.parquet'))})`;
  for (const [column, want] of labels) {
    try {
      const types = await rows(connection, `SELECT typeof(${quote(column)}) AS t FROM ${source} LIMIT 1`);
      const got = await rows(connection, `
        SELECT coalesce(${quote(column)}, '') AS v, count(*)::DOUBLE AS n FROM ${source} GROUP BY ALL`);
      const off = got.filter((g) => want.get(g.v) !== g.n);
      report(types[0].t === 'VARCHAR' && off.length === 0 && got.length === want.size,
             `duckdb labels ${column} ${types[0].t}`,
             got.map((g) => `${g.v || 'NA'} ${g.n}`).join(', '));
    } catch (e) {
      report(false, `duckdb labels ${column}`, e.message);
    }
  }
}

// A date column of an archive is a DATE in every file, filtered by range as
// the README shows.
async function checkDates(connection, want) {
  const glob = literal(join(folder, want.folder, '**', '*.parquet'));
  const q = quote(want.column);
  try {
    const types = await rows(connection, `
      SELECT DISTINCT logical_type::VARCHAR AS t, converted_type::VARCHAR AS c
      FROM parquet_schema(${glob}) WHERE name = ${literal(want.column)}`);
    const got = (await rows(connection, `
      SELECT count(*)::DOUBLE AS n
      FROM read_parquet(${glob}, hive_partitioning = true, union_by_name = true)
      WHERE ${q} BETWEEN DATE '${want.from}' AND DATE '${want.to}'`))[0].n;
    const isDate = types.length === 1 && types[0].c === 'DATE';
    report(isDate && got === want.rows,
           `duckdb ${want.folder} ${want.column} BETWEEN DATE '${want.from}' AND DATE '${want.to}'`,
           `${JSON.stringify(types)}; ${got} rows (read_dbc ${want.rows})`);
  } catch (e) {
    report(false, `duckdb ${want.folder} ${want.column} by date`, e.message);
  }
}

const instance = await DuckDBInstance.create(':memory:');
const connection = await instance.connect();
for (const [name, file] of files) {
  await checkDuckdb(connection, name, file);
  await checkProvenance(connection, name, file);
  await checkHyparquet(name, file);
}
if (union) await checkUnion(connection); else report(false, 'expected.tsv', 'no union line');
if (archives.size === 0) report(false, 'expected.tsv', 'no archive lines');
for (const [name, outputs] of archives) await checkArchive(connection, name, outputs);
if (labels.size === 0) report(false, 'expected.tsv', 'no label lines');
await checkLabels(connection);
if (dates.length === 0) report(false, 'expected.tsv', 'no dates lines');
for (const want of dates) await checkDates(connection, want);
connection.closeSync();
instance.closeSync();
console.log(`duckdb: ${passed} passed, ${failed} failed`);
process.exit(failed > 0 ? 1 : 0);

import { classifyFile, formatFileSize, normalizePath } from './fileUtils';

describe('normalizePath', () => {
  it.each([
    [undefined, ''],
    ['', ''],
    ['C:\\Cases\\Sharma v State\\', 'C:/Cases/Sharma v State'],
    ['c:\\', 'c:'],
    ['\\\\fileserver\\cases\\2024\\', '//fileserver/cases/2024'],
    ['  D:\\Briefs\\  ', 'D:/Briefs/'],
    // On Linux a backslash is part of a file name, not a separator.
    ['/home/asha/cases/a\\b', '/home/asha/cases/a\\b'],
    ['/home/asha/odd\\', '/home/asha/odd\\'],
    ['/home/asha/cases///', '/home/asha/cases'],
    // Trimming happens last, so a slash before a blank stays.
    ['/home/asha/cases/ ', '/home/asha/cases/'],
    ['  /home/asha/cases  ', '/home/asha/cases'],
    ['/', '/'],
    ['///', '/'],
  ])('%j gives %j', (input, expected) => {
    expect(normalizePath(input)).toBe(expected);
  });
});

describe('formatFileSize', () => {
  it.each([
    [0, '0 B'],
    [1, '1 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1_572_864, '1.5 MB'],
    [1024 ** 3, '1.0 GB'],
    [1024 ** 3 - 1, '1024.0 MB'],
    [5 * 1024 ** 4, '5120.0 GB'],
  ])('%d bytes is %s', (bytes, expected) => {
    expect(formatFileSize(bytes)).toBe(expected);
  });
});

describe('classifyFile', () => {
  it.each([
    ['PDF', 'document'],
    ['.docx', 'document'],
    ['md', 'document'],
    ['odt', 'document'],
    ['CSV', 'spreadsheet'],
    ['xls', 'spreadsheet'],
    ['jpeg', 'image'],
    ['bmp', 'image'],
    ['heic', 'unknown'],
    ['', 'unknown'],
    ['constructor', 'unknown'],
  ])('%s is %s', (extension, expected) => {
    expect(classifyFile(extension)).toBe(expected);
  });
});

# Reads a PNG screenshot (8-bit RGB or RGBA, as weston-screenshooter writes them) with the
# standard library only, and checks the program's window on it.
import sys, zlib, struct
def read_png(path):
    data = open(path, 'rb').read()
    assert data[:8] == b'\x89PNG\r\n\x1a\n', 'not a PNG'
    pos, idat, width = 8, b'', 0
    while pos < len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b'IHDR':
            width, height, depth, colour, _, _, interlace = struct.unpack('>IIBBBBB', body)
            assert depth == 8 and colour in (2, 6) and interlace == 0, 'unexpected PNG kind'
            channels = 3 if colour == 2 else 4
        elif kind == b'IDAT':
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - channels] if x >= channels else 0
            b = previous[x]
            c = previous[x - channels] if x >= channels else 0
            if kind == 1: line[x] = (line[x] + a) & 255
            elif kind == 2: line[x] = (line[x] + b) & 255
            elif kind == 3: line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, channels)])
        previous = line
    return width, height, rows


# The window on the screenshot: the page's background fills it below the drawn title bar, whose
# 32 rows are of a colour of their own across the whole width, with the label and the buttons
# in dark pixels; the window is 1280 x 820.
def main(path):
    width, height, rows = read_png(path)
    background = (0xFA, 0xF8, 0xF3)
    body_rows = [y for y in range(height) if rows[y].count(background) >= 1000]
    if not body_rows:
        sys.exit('no window with the page background on the screen')
    top, bottom = min(body_rows), max(body_rows)
    columns = [x for x in range(width) if rows[top][x] == background]
    left, right = min(columns), max(columns)
    problems = []
    if right - left + 1 != 1280:
        problems.append(f'the page is {right - left + 1} pixels wide, not 1280')
    bar = rows[top - 32:top]
    bar_colour = bar[0][left]
    # Its last row may be a border line of another colour.
    uniform = sum(1 for row in bar if row[left:right + 1].count(bar_colour) >= 1280 * 0.9)
    if bar_colour == background or uniform < 31:
        problems.append(f'no title bar of one colour above the page (its top row starts with {bar_colour})')
    dark = sum(1 for row in bar for pixel in row[left:right + 1] if sum(pixel) < 3 * 128)
    if dark < 50:
        problems.append(f'the title bar shows no label or buttons ({dark} dark pixels)')
    if bottom - (top - 32) + 1 != 820:
        problems.append(f'the window is {bottom - (top - 32) + 1} pixels high, not 820')
    if problems:
        sys.exit('; '.join(problems))
    print(f'window at {left},{top - 32}: 1280 x 820, title bar colour {bar_colour}, {dark} dark pixels')


if __name__ == '__main__':
    main(sys.argv[1])

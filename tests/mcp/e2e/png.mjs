// The receipt picture of a checkout result: an image block after the text, a PNG that
// decodes (2 bits a dot in a palette of four colours, some of them transparent, every
// row there), read back to its size.

import assert from 'node:assert/strict';
import { inflateSync } from 'node:zlib';

/** The width and height of the PNG picture in `result.content[1]`. */
export function receiptPicture(result) {
  assert.equal(result.content.length, 2);
  const image = result.content[1];
  assert.equal(image.type, 'image');
  assert.equal(image.mimeType, 'image/png');
  const png = Buffer.from(image.data, 'base64');
  assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  let width = 0;
  let height = 0;
  const packed = [];
  for (let at = 8; at + 12 <= png.length; ) {
    const length = png.readUInt32BE(at);
    const type = png.toString('latin1', at + 4, at + 8);
    const data = png.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      assert.deepEqual([...data.subarray(8)], [2, 3, 0, 0, 0], '2-bit palette, not interlaced');
    } else if (type === 'PLTE') {
      assert.equal(length, 4 * 3, 'four colours');
    } else if (type === 'tRNS') {
      assert.equal(length, 4, 'an opacity for each colour');
    } else if (type === 'IDAT') {
      packed.push(data);
    }
    at += 12 + length;
  }
  const rows = inflateSync(Buffer.concat(packed));
  assert.equal(rows.length, height * (Math.ceil(width / 4) + 1));
  return { width, height };
}

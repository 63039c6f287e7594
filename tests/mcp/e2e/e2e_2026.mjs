// End to end with the official MCP TypeScript client of protocol revision 2026-07-28
// (@modelcontextprotocol/client, v2 of the SDK): its Client, over its
// StdioClientTransport, starts the tool server, finds it with server/discover and sends
// every request with its version and capabilities in _meta, as a current assistant does.
// Then the client end of the pipe is closed early, as a client that goes away does.
//   node e2e_2026.mjs SERVER [ARGUMENTS...]
// SERVER is the built zenthoria-pos-mcp, or a runner followed by it (scripts/wine-run
// PREFIX zenthoria-pos-mcp.exe for the Windows build). The client checks every result
// against the revision's schemas and every structured result against the tool's output
// schema itself.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { test } from 'node:test';

import { receiptPicture } from './png.mjs';

import { importOfficialClient } from './official_client.mjs';

const [{ Client, ProtocolError }, { StdioClientTransport }] = await importOfficialClient(
  '@modelcontextprotocol/client',
  '@modelcontextprotocol/client/stdio',
);

const [command, ...args] = process.argv.slice(2);
if (!command) {
  console.error('usage: node e2e_2026.mjs SERVER [ARGUMENTS...]');
  process.exit(2);
}

const MODERN = '2026-07-28';
const TOOLS = ['status', 'scan_barcode', 'checkout', 'stock_valuation', 'match_procurement'];

/** The text block of a tool result (a sale has its receipt's picture after it). */
function textOf(result) {
  assert.equal(result.content.length, result.content[1]?.type === 'image' ? 2 : 1);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
}

test('zenthoria-pos-mcp with the official 2026-07-28 client', async (t) => {
  const transport = new StdioClientTransport({ command, args, stderr: 'pipe' });
  let stderr = '';
  transport.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  // Pinned: the client must find the version in server/discover, with no fallback to the
  // handshake of the earlier revisions.
  const client = new Client(
    { name: 'zenthoria-pos-e2e', version: '2.0.0' },
    { versionNegotiation: { mode: { pin: MODERN } } },
  );
  await client.connect(transport);

  try {
    await t.test('discover', async () => {
      assert.equal(client.getProtocolEra(), 'modern');
      assert.equal(client.getNegotiatedProtocolVersion(), MODERN);
      assert.deepEqual(client.getServerVersion(), { name: 'zenthoria_pos_mcp', version: '1.0.0' });
      const discovered = await client.discover();
      assert.deepEqual(discovered.supportedVersions, [MODERN]);
      assert.deepEqual(discovered.capabilities, { tools: { listChanged: false } });
      assert.equal(discovered.cacheScope, 'public');
      assert.ok(discovered.ttlMs > 0);
    });

    await t.test('lists the five tools with their schemas', async () => {
      const listed = await client.listTools();
      assert.deepEqual(listed.tools.map((tool) => tool.name), TOOLS);
      for (const tool of listed.tools) {
        assert.equal(tool.inputSchema.type, 'object', tool.name);
        assert.equal(tool.outputSchema.type, 'object', tool.name);
        assert.ok(tool.title.length > 0, tool.name);
        assert.ok(tool.description.length > 0, tool.name);
        assert.equal(typeof tool.annotations.readOnlyHint, 'boolean', tool.name);
      }
    });

    await t.test('status of a fresh store', async () => {
      const result = await client.callTool({ name: 'status', arguments: {} });
      assert.equal(result.isError, false);
      assert.equal(result.structuredContent.terminal_id, 'TERM-DELHI-HQ');
      assert.equal(result.structuredContent.transactions_completed, 0);
      assert.match(textOf(result), /\n Transactions Completed : 0\n Total Revenue Today {4}: INR 0\.00\n/);
    });

    await t.test('scan_barcode finds the product', async () => {
      const result = await client.callTool({ name: 'scan_barcode', arguments: { barcode: '8901030383458' } });
      assert.equal(result.isError, false);
      assert.equal(result.structuredContent.symbology, 'Ean13');
      assert.equal(result.structuredContent.country_of_origin, 'India (GS1 India)');
      assert.equal(result.structuredContent.product.sku, 'SKU-BASMATI-5KG');
      assert.ok(textOf(result).startsWith('\n🔍 Scanning Barcode: 8901030383458\n Result: VALID ✅\n'));
    });

    await t.test('a bad barcode is an error result', async () => {
      const result = await client.callTool({ name: 'scan_barcode', arguments: { barcode: '8901234567897' } });
      assert.equal(result.isError, true);
      assert.equal(textOf(result), 'Invalid barcode checksum: 8901234567897');
      assert.equal(result.structuredContent, undefined);
    });

    await t.test('checkouts, then the valuation and status of the same process', async () => {
      const orderIds = new Set();
      for (const quantity of [2, 1, 1]) {
        const sale = await client.callTool({
          name: 'checkout',
          arguments: {
            items: [{ barcode: '8901030383458', quantity }],
            customer_name: 'Tamsin Orlow',
            payment_mode: 'UPI',
            paper_width: 58,
          },
        });
        assert.equal(sale.isError, false);
        const { order, receipt } = sale.structuredContent;
        assert.match(order.order_id, /^POS-ORD-\d{13}$/);
        orderIds.add(order.order_id);
        assert.equal(order.grand_total, 682.5 * quantity);
        const bytes = Buffer.from(receipt.base64, 'base64');
        assert.equal(bytes.length, receipt.size);
        assert.ok(bytes.includes(Buffer.from(`Receipt: ${order.order_id} | ${order.timestamp}\n`)));
        assert.ok(bytes.includes(Buffer.from(`${'-'.repeat(32)}\n`)));
        // The receipt as a 58 mm printer prints it, 384 dots across, on its paper: a margin
        // of 24 dots at either side and a border of 8 for the paper's edge.
        assert.equal(receiptPicture(sale).width, 448);
      }
      assert.equal(orderIds.size, 3, 'every sale has a number of its own');

      const valuation = await client.callTool({
        name: 'stock_valuation',
        arguments: { warehouse: 'WH-MAIN-01', sku: 'SKU-BASMATI-5KG' },
      });
      assert.equal(valuation.isError, false);
      assert.equal(valuation.structuredContent.total_on_hand_qty, 96);
      assert.ok(textOf(valuation).includes(' Total Quantity on Hand : 96\n'));

      const status = await client.callTool({ name: 'status', arguments: {} });
      assert.equal(status.structuredContent.transactions_completed, 3);
      assert.equal(status.structuredContent.total_revenue, 682.5 * 4);
    });

    await t.test('a stock shortage sells nothing', async () => {
      const result = await client.callTool({
        name: 'checkout',
        arguments: { items: [{ barcode: '8901030383458', quantity: 97 }] },
      });
      assert.equal(result.isError, true);
      assert.equal(
        textOf(result),
        'FIFO inventory shortage for SKU-BASMATI-5KG: Insufficient stock: requested 97.00, available 96.00',
      );
    });

    await t.test('match_procurement with a bill of its own', async () => {
      const billed = await client.callTool({
        name: 'match_procurement',
        arguments: { bill_lines: [{ sku: 'SKU-OIL-1L', billed_qty: 200, unit_price: 141.5 }] },
      });
      assert.equal(billed.structuredContent.is_approved_for_payment, false);
      assert.deepEqual(billed.structuredContent.discrepancies, [
        { kind: 'PriceVariance', expected_x100: 14000, actual_x100: 14150 },
      ]);
    });

    await t.test('protocol faults are JSON-RPC errors', async () => {
      await assert.rejects(client.callTool({ name: 'refund', arguments: {} }), (error) => {
        assert.ok(error instanceof ProtocolError, String(error));
        assert.equal(error.code, -32602);
        assert.match(error.message, /Unknown tool: refund/);
        return true;
      });
    });
  } finally {
    await client.close();
  }
  assert.equal(stderr, '', 'nothing on standard error');
});

// A client that closes its end of the server's output and goes: the server ends quietly
// with status 0 once it finds nobody reading.
test('a client that closes the output early', async () => {
  const child = spawn(command, args, { stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  child.stdout.destroy();
  const request = `{"jsonrpc":"2.0","id":1,"method":"server/discover","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"${MODERN}","io.modelcontextprotocol/clientCapabilities":{}}}}\n`;
  // More answers than a pipe holds, so that the server writes after the reader has gone.
  child.stdin.on('error', () => {});
  child.stdin.end(request.repeat(4000));
  const [code, signal] = await once(child, 'close');
  assert.equal(signal, null);
  assert.equal(code, 0);
  assert.equal(stderr, '');
});

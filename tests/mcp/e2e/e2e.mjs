// End to end with the official MCP TypeScript SDK: its Client, over its
// StdioClientTransport, starts the tool server and talks to it as an assistant would.
//   node e2e.mjs SERVER [ARGUMENTS...]
// SERVER is the built zenthoria-pos-mcp, or a runner followed by it (scripts/wine-run
// PREFIX zenthoria-pos-mcp.exe for the Windows build). The client checks every
// structured result against the tool's output schema itself.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { receiptPicture } from './png.mjs';

import { importOfficialClient } from './official_client.mjs';

const [{ Client }, { StdioClientTransport }, { LATEST_PROTOCOL_VERSION }] =
  await importOfficialClient(
    '@modelcontextprotocol/sdk/client/index.js',
    '@modelcontextprotocol/sdk/client/stdio.js',
    '@modelcontextprotocol/sdk/types.js',
  );

const [command, ...args] = process.argv.slice(2);
if (!command) {
  console.error('usage: node e2e.mjs SERVER [ARGUMENTS...]');
  process.exit(2);
}

/** Keeps the protocol version the client agreed on (the client hands it to a transport that asks). */
class RecordingTransport extends StdioClientTransport {
  setProtocolVersion(version) {
    this.protocolVersion = version;
  }
}

/** The text block of a tool result (a sale has its receipt's picture after it). */
function textOf(result) {
  assert.equal(result.content.length, result.content[1]?.type === 'image' ? 2 : 1);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
}

test('zenthoria-pos-mcp with the official MCP client', async (t) => {
  const transport = new RecordingTransport({ command, args, stderr: 'pipe' });
  let stderr = '';
  transport.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const client = new Client({ name: 'zenthoria-pos-e2e', version: '1.0.0' });
  await client.connect(transport);

  try {
    await t.test('initialize', () => {
      assert.equal(transport.protocolVersion, LATEST_PROTOCOL_VERSION);
      assert.deepEqual(client.getServerVersion(), { name: 'zenthoria_pos_mcp', version: '1.0.0' });
      assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
    });

    await t.test('lists the five tools with their schemas', async () => {
      const { tools } = await client.listTools();
      assert.deepEqual(
        tools.map((tool) => tool.name),
        ['status', 'scan_barcode', 'checkout', 'stock_valuation', 'match_procurement'],
      );
      for (const tool of tools) {
        assert.equal(tool.inputSchema.type, 'object', tool.name);
        assert.equal(tool.outputSchema.type, 'object', tool.name);
        assert.ok(tool.description.length > 0, tool.name);
      }
    });

    await t.test('ping', async () => {
      assert.deepEqual(await client.ping(), {});
    });

    await t.test('status of a fresh store', async () => {
      const result = await client.callTool({ name: 'status', arguments: {} });
      assert.equal(result.isError, false);
      assert.equal(result.structuredContent.terminal_id, 'TERM-DELHI-HQ');
      assert.equal(result.structuredContent.transactions_completed, 0);
      assert.match(textOf(result), /\n Transactions Completed : 0\n Total Revenue Today {4}: INR 0\.00\n/);
    });

    await t.test('scan_barcode finds the product', async () => {
      const result = await client.callTool({
        name: 'scan_barcode',
        arguments: { barcode: '8901030383458' },
      });
      assert.equal(result.isError, false);
      assert.deepEqual(result.structuredContent, {
        code: '8901030383458',
        symbology: 'Ean13',
        is_valid: true,
        country_of_origin: 'India (GS1 India)',
        product: {
          sku: 'SKU-BASMATI-5KG',
          name: 'Royal Heritage Basmati Rice 5kg',
          barcode: '8901030383458',
          unit_price: 650,
          quantity: 1,
          gst_rate: 5,
        },
      });
      assert.ok(textOf(result).startsWith('\n🔍 Scanning Barcode: 8901030383458\n Result: VALID ✅\n'));
    });

    await t.test('a bad barcode is an error result', async () => {
      const result = await client.callTool({
        name: 'scan_barcode',
        arguments: { barcode: '8901234567897' },
      });
      assert.equal(result.isError, true);
      assert.equal(textOf(result), 'Invalid barcode checksum: 8901234567897');
      assert.equal(result.structuredContent, undefined);
    });

    await t.test('checkout, then the valuation and status of the same session', async () => {
      const sale = await client.callTool({
        name: 'checkout',
        arguments: {
          items: [{ barcode: '8901030383458', quantity: 2 }],
          customer_name: 'Tamsin Orlow',
          payment_mode: 'UPI',
          paper_width: 58,
        },
      });
      assert.equal(sale.isError, false);
      const { order, receipt } = sale.structuredContent;
      assert.match(order.order_id, /^POS-ORD-\d+$/);
      assert.match(order.timestamp, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$/);
      assert.equal(order.customer_name, 'Tamsin Orlow');
      assert.equal(order.grand_total, 1365);
      const bytes = Buffer.from(receipt.base64, 'base64');
      assert.equal(bytes.length, receipt.size);
      assert.deepEqual([...bytes.subarray(0, 2)], [0x1b, 0x40]);
      assert.ok(bytes.includes(Buffer.from(`Receipt: ${order.order_id} | ${order.timestamp}\n`)));
      assert.ok(bytes.includes(Buffer.from(`${'-'.repeat(32)}\n`)));
      assert.ok(textOf(sale).includes(' Total Amount      : INR 1365.00\n'));
      // The receipt as a 58 mm printer prints it, 384 dots across, on its paper: a margin
      // of 24 dots at either side and a border of 8 for the paper's edge.
      assert.equal(receiptPicture(sale).width, 448);

      const valuation = await client.callTool({
        name: 'stock_valuation',
        arguments: { warehouse: 'WH-MAIN-01', sku: 'SKU-BASMATI-5KG' },
      });
      assert.equal(valuation.isError, false);
      assert.equal(valuation.structuredContent.total_on_hand_qty, 98);
      assert.equal(valuation.structuredContent.total_value, 47775);
      assert.equal(valuation.structuredContent.lots[0].on_hand_qty, 98);
      assert.ok(textOf(valuation).includes(' Total Quantity on Hand : 98\n'));

      const status = await client.callTool({ name: 'status', arguments: {} });
      assert.equal(status.structuredContent.transactions_completed, 1);
      assert.equal(status.structuredContent.total_revenue, 1365);
    });

    await t.test('a stock shortage sells nothing', async () => {
      const result = await client.callTool({
        name: 'checkout',
        arguments: { items: [{ barcode: '8901030383458', quantity: 99 }] },
      });
      assert.equal(result.isError, true);
      assert.equal(
        textOf(result),
        'FIFO inventory shortage for SKU-BASMATI-5KG: Insufficient stock: requested 99.00, available 98.00',
      );
    });

    await t.test('match_procurement with the demonstration documents and with a bill of its own', async () => {
      const demo = await client.callTool({ name: 'match_procurement', arguments: {} });
      assert.equal(demo.isError, false);
      assert.equal(demo.structuredContent.is_approved_for_payment, true);
      assert.equal(demo.structuredContent.approved_payout, 28000);

      const billed = await client.callTool({
        name: 'match_procurement',
        arguments: { bill_lines: [{ sku: 'SKU-OIL-1L', billed_qty: 200, unit_price: 141.5 }] },
      });
      assert.equal(billed.structuredContent.is_approved_for_payment, false);
      assert.deepEqual(billed.structuredContent.discrepancies, [
        { kind: 'PriceVariance', expected_x100: 14000, actual_x100: 14150 },
      ]);
      assert.ok(textOf(billed).includes(' Match Status    : DISCREPANCY DETECTED ❌\n'));
    });

    await t.test('protocol faults are JSON-RPC errors', async () => {
      await assert.rejects(client.callTool({ name: 'refund', arguments: {} }), {
        code: -32602,
        message: /Unknown tool: refund/,
      });
      await assert.rejects(client.request({ method: 'resources/list' }, undefined, {}), {
        code: -32601,
      });
    });
  } finally {
    await client.close();
  }
  assert.equal(stderr, '', 'nothing on standard error');
});

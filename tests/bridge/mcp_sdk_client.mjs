// Drives the tool bridge with the official MCP TypeScript SDK client over stdio and prints what
// it saw as one JSON line: node mcp_sdk_client.mjs <sdk dir> <bridge> <socket> <token file> <sql>
import { pathToFileURL } from 'node:url';
import path from 'node:path';

const [sdkDir, bridge, socket, tokenFile, sql] = process.argv.slice(2);
const load = (relative) => import(pathToFileURL(path.join(sdkDir, 'dist/esm', relative)).href);
const { Client } = await load('client/index.js');
const { StdioClientTransport } = await load('client/stdio.js');

const transport = new StdioClientTransport({
  command: bridge,
  args: ['--socket', socket, '--token-file', tokenFile],
  stderr: 'inherit',
});
const client = new Client({ name: 'orvane-sdk-test', version: '1.0.0' });
await client.connect(transport);

const { tools } = await client.listTools();
const query = await client.callTool({ name: 'query_orvane_data', arguments: { sql } });
const refused = await client.callTool({ name: 'query_orvane_data', arguments: { sql: 'DELETE FROM customers' } });
let unknownTool = null;
try {
  await client.callTool({ name: 'no_such_tool', arguments: {} });
} catch (error) {
  unknownTool = { code: error.code, message: error.message };
}

console.log(JSON.stringify({
  serverInfo: client.getServerVersion(),
  capabilities: client.getServerCapabilities(),
  tools,
  query,
  refused,
  unknownTool,
}));
await client.close();

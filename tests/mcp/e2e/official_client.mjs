// The official client's modules for the end-to-end tests, loaded where they are installed
// (node_modules beside these scripts); without them the test says how to install them
// instead of failing with a module error.

export async function importOfficialClient(...specifiers) {
  try {
    return await Promise.all(specifiers.map((specifier) => import(specifier)));
  } catch (error) {
    if (error?.code !== 'ERR_MODULE_NOT_FOUND') throw error;
    console.error(
      `The official MCP client is not installed (${error.message.split('\n')[0]}).\n` +
        'Run scripts/setup, which installs the locked clients with npm ci in tests/mcp/e2e.',
    );
    process.exit(1);
  }
}

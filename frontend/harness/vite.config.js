// A look-only build of the page for screenshots and for trying the layout in a
// browser: the native bridge is replaced by harness-bridge.js, which plays a
// scenario named in the address (?scene=card|two|empty|offline|charging|detail|banner|settings|countdown).
// Not part of the product build.
import { fileURLToPath } from 'node:url'
import { defineConfig, mergeConfig } from 'vite'
import base from '../vite.config.js'

const bridge = fileURLToPath(new URL('../src/bridge.js', import.meta.url))
const fake = fileURLToPath(new URL('./harness-bridge.js', import.meta.url))

export default mergeConfig(
  base,
  defineConfig({
    root: fileURLToPath(new URL('.', import.meta.url)),
    publicDir: fileURLToPath(new URL('../public', import.meta.url)),
    plugins: [
      {
        name: 'harness-bridge',
        enforce: 'pre',
        async resolveId(source, importer, options) {
          const resolved = await this.resolve(source, importer, { ...options, skipSelf: true })
          return resolved && resolved.id === bridge ? fake : null
        },
      },
    ],
    build: { outDir: fileURLToPath(new URL('../harness-dist', import.meta.url)) },
  }),
)

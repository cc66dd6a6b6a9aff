import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// The contact banner keeps one fixed asset name: the detail panel and the
// native asset table both know it by that key.
const FIXED_ASSET_NAMES = {
  'nuvra_wechat.png': 'assets/nuvra_wechat-C5WEVPo_.png',
}

export default defineConfig({
  plugins: [vue()],
  clearScreen: false,
  server: {
    port: 1420,
    strictPort: true,
  },
  build: {
    // Qt 6.4's web engine is Chromium 102.
    target: 'chrome102',
    outDir: 'dist',
    emptyOutDir: true,
    // The banner must stay a file of its own, never an inline data URL.
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        assetFileNames(info) {
          const name = info.names?.[0] ?? info.name ?? ''
          return FIXED_ASSET_NAMES[name] ?? 'assets/[name]-[hash][extname]'
        },
      },
    },
  },
  test: {
    environment: 'happy-dom',
    // Tests never leave the machine: no page a link opens is loaded, and no
    // script, style sheet or frame is fetched.
    environmentOptions: {
      happyDOM: {
        settings: {
          disableJavaScriptFileLoading: true,
          disableCSSFileLoading: true,
          disableIframePageLoading: true,
          handleDisabledFileLoadingAsSuccess: true,
          navigation: {
            disableMainFrameNavigation: true,
            disableChildFrameNavigation: true,
            disableChildPageNavigation: true,
            disableFallbackToSetURL: true,
          },
        },
      },
    },
    include: ['tests/**/*.test.js'],
    setupFiles: ['tests/setup.js'],
  },
})

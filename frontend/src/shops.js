// The maker's two online shops, linked from the detail panel.
export const TAOBAO_SHOP_URL = 'https://nuvra.taobao.com/'
export const JD_SHOP_URL = 'https://nuvra.jd.com/'

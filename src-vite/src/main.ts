import { createApp, h } from 'vue'

createApp({ render: () => h('div', { id: 'vyx-root' }, 'Vyx') }).mount('#app')

import { computed, getCurrentInstance, onBeforeUnmount, onMounted, ref, watch } from 'vue'

export const breakpoints = { small: 576, medium: 768, large: 992, wide: 1280 } as const

/**
 * Window size and the layout flags derived from it. Inside a component it
 * measures on mount, follows window resizes while the component lives, and
 * closes the mobile drawer once the window is wide enough not to need it.
 */
export function useResponsiveLayout() {
  const windowWidth = ref(1280)
  const windowHeight = ref(800)
  const mobileSidebarOpen = ref(false)

  const isMobile = computed(() => windowWidth.value < breakpoints.medium)
  const isTablet = computed(() => windowWidth.value >= breakpoints.medium && windowWidth.value < breakpoints.large)
  const isLaptop = computed(() => windowWidth.value >= breakpoints.large && windowWidth.value < breakpoints.wide)
  const isDesktop = computed(() => windowWidth.value >= breakpoints.wide)
  const isCompact = computed(() => windowWidth.value < breakpoints.large)
  const isExtraSmall = computed(() => windowWidth.value < breakpoints.small)

  const updateDimensions = () => {
    windowWidth.value = window.innerWidth
    windowHeight.value = window.innerHeight
  }
  const toggleMobileSidebar = () => {
    mobileSidebarOpen.value = !mobileSidebarOpen.value
  }
  const closeMobileSidebar = () => {
    mobileSidebarOpen.value = false
  }

  watch(windowWidth, (width) => {
    if (width >= breakpoints.medium) closeMobileSidebar()
  })

  if (getCurrentInstance()) {
    onMounted(() => {
      updateDimensions()
      window.addEventListener('resize', updateDimensions, { passive: true })
    })
    onBeforeUnmount(() => window.removeEventListener('resize', updateDimensions))
  }

  return {
    windowWidth,
    windowHeight,
    isMobile,
    isTablet,
    isLaptop,
    isDesktop,
    isCompact,
    isExtraSmall,
    mobileSidebarOpen,
    toggleMobileSidebar,
    closeMobileSidebar,
    updateDimensions,
  }
}

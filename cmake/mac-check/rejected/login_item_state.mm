// expect: property 'state' not found on object of type 'SMAppService *'
#import <ServiceManagement/ServiceManagement.h>

NSInteger status() { return SMAppService.mainAppService.state; }
